// The script the host puts into the top frame of its own page before any page script runs.
// It defines __KELVOR_HOST__ over the script message handler. The token lives only in this
// closure: a message without it (another frame, another origin) is refused natively.
#pragma once

#include <string>
#include <string_view>

namespace kelvor::host::gtk {

inline constexpr std::string_view message_handler = "kelvor";

inline std::string bridge_script(std::string_view token) {
  std::string script = R"js((() => {
  const handler = window.webkit.messageHandlers.kelvor;
  const post = handler.postMessage.bind(handler);
  const token = "@TOKEN@";
  const toBase64 = (bytes) => {
    let text = '';
    for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    return btoa(text);
  };
  const fromBase64 = (text) => Uint8Array.from(atob(text), (c) => c.charCodeAt(0));
  const invoke = (command, args, options) => {
    const message = { token, top: window === window.top, command: String(command), headers: (options && options.headers) || {} };
    if (args instanceof Uint8Array) message.body = toBase64(args);
    else message.args = args === undefined ? {} : args;
    return post(JSON.stringify(message)).then(
      (text) => {
        const value = JSON.parse(text);
        return value !== null && typeof value === 'object' && typeof value.$bytes === 'string' ? fromBase64(value.$bytes) : value;
      },
      (failure) => { throw new Error(failure instanceof Error ? failure.message : String(failure)); });
  };
  Object.defineProperty(globalThis, '__KELVOR_HOST__', { value: Object.freeze({ invoke }), enumerable: false, writable: false, configurable: false });
})();
)js";
  script.replace(script.find("@TOKEN@"), 7, token);
  return script;
}

}  // namespace kelvor::host::gtk
