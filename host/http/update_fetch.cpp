#include "http/update_fetch.hpp"

#include "http/url.hpp"

#include <atomic>
#include <cctype>
#include <memory>

namespace kelvor::host {

updater::Fetch fetch_through(TransferEngine& engine, AddressRule reach) {
  return [&engine, reach = std::move(reach)](
             const std::string& url, const std::vector<updater::Header>& headers, updater::FetchSink sink,
             std::function<void(Result<updater::FetchReply>)> done) -> updater::FetchCancel {
    auto parsed = parse_url(url);
    if (!parsed) {
      done(parsed.error());
      return nullptr;
    }
    if (auto allowed = reach(*parsed); !allowed) {
      done(allowed.error());
      return nullptr;
    }
    HttpRequest request{
        .method = "GET",
        .url = std::move(parsed.value()),
        .headers = {},
        .body = {},
        .limits = {.max_body = sink.max_bytes, .min_rate = sink.min_rate, .stall_seconds = sink.stall_seconds},
        .reach = reach,
        .cookies = false};
    // The engine's header names are lower case.
    for (const auto& h : headers) {
      std::string name = h.name;
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      request.headers.emplace_back(std::move(name), h.value);
    }
    // Owned by the transfer's events, which all run on the engine's worker.
    struct Body {
      long status = 0;
      std::string bytes;
      std::atomic<TransferId> id{0};  // known once start() has returned
    };
    auto body = std::make_shared<Body>();
    auto finish = std::make_shared<std::function<void(Result<updater::FetchReply>)>>(std::move(done));
    TransferEvents events;
    events.on_head = [body](const TransferHead& head) { body->status = head.status; };
    events.on_data = [body, &engine, write = std::move(sink.write), finish](std::span<const std::uint8_t> piece) {
      // Only a successful reply's body goes to the writer; the rest is small and read as text.
      if (!write || body->status < 200 || body->status > 299) {
        body->bytes.append(reinterpret_cast<const char*>(piece.data()), piece.size());
        return true;
      }
      if (auto written = write(piece); !written) {
        // The writer ends the transfer: cancelled here on the worker, so no event follows. (Its
        // id is known long before a body arrives; without it the engine's own cap still holds.)
        if (const TransferId id = body->id.load(); id != 0) engine.cancel(id);
        auto ended = std::move(*finish);
        *finish = nullptr;
        if (ended) ended(written.error());
      }
      return true;
    };
    if (sink.progress)
      events.on_progress = [progress = std::move(sink.progress)](std::uint64_t received,
                                                                 std::optional<std::uint64_t> total) {
        progress(received, total);
      };
    events.on_done = [body, finish](Result<void> ended) {
      auto reply = std::move(*finish);
      *finish = nullptr;
      if (!reply) return;
      if (!ended) return reply(ended.error());
      reply(updater::FetchReply{body->status, std::move(body->bytes)});
    };
    const TransferId id = engine.start(std::move(request), std::move(events));
    body->id = id;
    return [&engine, id] { engine.cancel(id); };
  };
}

}  // namespace kelvor::host
