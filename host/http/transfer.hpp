// The transfer engine: HTTP requests carried out on one worker thread of its own, hop by hop
// so that every redirect target is held to the scope. The HTTP bridge's command table and the
// updater both drive it; each backend supplies an implementation (libcurl on Linux).
//
// Every engine holds a transfer to its request's limits: a body past `max_body` ends it at once
// (a declared length past it ends it before the body), and so does a stall, less than
// `min_rate` bytes a second over `stall_seconds` while the owner does not hold it back; either
// way on_done hears the failure. Cancelling ends the transfer itself, not only its events.
//
// Thread rules: start, cancel, resume and post may be called from any thread. Every event of a
// transfer, and every posted task, runs on the engine's worker, one at a time, so state that
// only those touch needs no lock. After cancel() returns on the worker, or once a cancel posted
// from elsewhere has run, no further event of that transfer arrives.
#pragma once

#include "base/result.hpp"
#include "http/request_rules.hpp"
#include "http/url.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace kelvor::host {

// Which certificate authorities a transfer trusts: the platform's own, plus the build's extra
// one as PEM text (compiled in, never read from a file). How the platform's store is reached
// is the backend's business.
struct TlsTrust {
  std::filesystem::path system_bundle;  // a PEM bundle of the system store; empty: the TLS library's default
  std::string extra_ca_pem;             // trusted besides the system store; may be empty
};

struct TransferOptions {
  std::string scope_base;  // every hop must fall under `<scope_base>/*`
  TlsTrust trust;
  std::filesystem::path cookie_file;  // loaded at start, saved when the engine ends; empty: no jar file
  int max_redirects = 20;
};

// The final hop's status line and headers.
struct TransferHead {
  long status = 0;
  std::string status_text;
  std::string url;  // the final URL
  Headers headers;
  std::optional<std::uint64_t> content_length;
};

struct TransferEvents {
  // Once, when the status and headers of the final hop have arrived.
  std::function<void(const TransferHead&)> on_head;
  // Each piece of the body. Answer false to hold it back: the engine pauses the transfer and
  // hands the same bytes again after resume().
  std::function<bool(std::span<const std::uint8_t>)> on_data;
  // Bytes of the body so far, and the whole length when the reply named it.
  std::function<void(std::uint64_t received, std::optional<std::uint64_t> total)> on_progress;
  // Exactly once, unless the transfer is cancelled first: the end of the body, or the failure.
  std::function<void(Result<void>)> on_done;
};

using TransferId = std::uint64_t;

class TransferEngine {
 public:
  virtual ~TransferEngine() = default;
  virtual TransferId start(HttpRequest request, TransferEvents events) = 0;
  virtual void cancel(TransferId id) = 0;
  virtual void resume(TransferId id) = 0;
  virtual void post(std::function<void()> task) = 0;
  [[nodiscard]] virtual const UrlScope& scope() const = 0;
};

// The engine of this build's platform.
std::unique_ptr<TransferEngine> make_transfer_engine(TransferOptions options);

}  // namespace kelvor::host
