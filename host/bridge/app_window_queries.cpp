/*
 * Registers argument-free commands on the router. Three are constants of the program's identity,
 * fixed at registration. Five are window queries that call the provider each time they run and
 * shape its facts into JSON. Each is built by a local helper as a Command with no required
 * arguments and the default needs_grant.
 */
#include "bridge/app_window_queries.hpp"

#include "base/identity.hpp"

#include <memory>
#include <utility>

namespace kelvor::host {

void register_app_window_queries(Router& router, std::function<WindowFacts()> window) {
  // The router is captured by reference, which holds because it is used only inside this function;
  // the value is moved into the handler and copied into each reply.
  auto constant = [&router](std::string name, Json value) {
    router.add({.name = std::move(name),
                .text_args = {},
                .number_args = {},
                .run = [value = std::move(value)](Call, Responder respond) { respond(Reply{value}); }});
  };
  constant("app_name", std::string(identity::product_name));
  constant("app_version", std::string(identity::version));
  constant("app_identifier", std::string(identity::identifier));

  // One provider shared by the queries; each reads the window when it runs, never a copy.
  auto facts = std::make_shared<std::function<WindowFacts()>>(std::move(window));
  // answer is a plain function pointer, so only captureless lambdas fit; each handler's copy of
  // facts keeps the provider alive for as long as the router holds it.
  auto query = [&router, facts](std::string name, Json (*answer)(const WindowFacts&)) {
    router.add(
        {.name = std::move(name), .text_args = {}, .number_args = {}, .run = [facts, answer](Call, Responder respond) {
           respond(Reply{answer((*facts)())});
         }});
  };
  query("window_size", [](const WindowFacts& w) { return Json{{"width", w.width}, {"height", w.height}}; });
  query("window_position", [](const WindowFacts& w) { return Json{{"x", w.x}, {"y", w.y}}; });
  query("window_state", [](const WindowFacts& w) {
    return Json{{"maximized", w.maximized}, {"minimized", w.minimized}, {"fullscreen", w.fullscreen},
                {"visible", w.visible},     {"focused", w.focused},     {"decorated", w.decorated}};
  });
  query("window_title", [](const WindowFacts& w) { return Json(w.title); });
  // dark true gives "dark"; false gives "light".
  query("window_theme", [](const WindowFacts& w) { return Json(w.dark ? "dark" : "light"); });
}

}  // namespace kelvor::host
