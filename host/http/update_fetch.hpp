// The updater's fetches carried by the host's transfer engine: a GET with its limits, a 2xx body
// streamed to the updater's writer and anything else kept as text, and a cancel that ends the
// transfer. The first address and every redirect pass `reach`, the updater's own rule, not the
// page's scope; no cookie goes out or is kept, as the feed and the package need none.
#pragma once

#include "http/transfer.hpp"
#include "updater/updater.hpp"

namespace kelvor::host {

// The engine must outlive every fetch made through the result.
updater::Fetch fetch_through(TransferEngine& engine, AddressRule reach);

}  // namespace kelvor::host
