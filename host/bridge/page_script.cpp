/*
 * Builds the bridge script by filling two marks in a fixed template. The post expression goes in
 * as written, and the token goes in as a JSON string literal. The script's invoke sends a
 * Uint8Array argument as "text" when it decodes strictly as UTF-8, and as base64 "body" otherwise.
 * Answers of {"$text"} or {"$bytes"}, whole or in a body field, become Uint8Array again.
 */
#include "bridge/page_script.hpp"

#include <nlohmann/json.hpp>

namespace kelvor::host {
namespace {

// toBase64 works in slices of 0x8000 bytes, so String.fromCharCode.apply never gets more arguments
// than an engine accepts. A rejected post is rethrown as an Error that carries only its message.
constexpr std::string_view script_template = R"js((() => {
  const post = @POST@;
  const token = @TOKEN@;
  const toBase64 = (bytes) => {
    let text = '';
    for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    return btoa(text);
  };
  const fromBase64 = (text) => Uint8Array.from(atob(text), (c) => c.charCodeAt(0));
  // Bytes that are UTF-8 text cross as they are; only others go in base64.
  const strict = new TextDecoder('utf-8', { fatal: true, ignoreBOM: true });
  const encoder = new TextEncoder();
  const bytesOf = (v) => v === null || typeof v !== 'object' ? undefined
    : typeof v.$text === 'string' ? encoder.encode(v.$text)
    : typeof v.$bytes === 'string' ? fromBase64(v.$bytes) : undefined;
  const invoke = (command, args, options) => {
    const message = { token, top: window === window.top, command: String(command), headers: (options && options.headers) || {} };
    if (args instanceof Uint8Array) {
      try { message.text = strict.decode(args); } catch { message.body = toBase64(args); }
    } else message.args = args === undefined ? {} : args;
    return post(JSON.stringify(message)).then(
      (text) => {
        const value = JSON.parse(text);
        const bytes = bytesOf(value);
        if (bytes) return bytes;
        if (value !== null && typeof value === 'object') {
          const body = bytesOf(value.body);
          if (body) value.body = body;
        }
        return value;
      },
      (failure) => { throw new Error(failure instanceof Error ? failure.message : String(failure)); });
  };
  Object.defineProperty(globalThis, '__KELVOR_HOST__', { value: Object.freeze({ invoke }), enumerable: false, writable: false, configurable: false });
  // Before any script of the new document can call: what the document before it held goes.
  if (window === window.top) invoke('page_opened').catch(() => {});
})();
)js";

// Replaces only the first occurrence of the mark, so each mark is meant to appear once in the
// template.
void replace_once(std::string& text, std::string_view mark, std::string_view with) {
  text.replace(text.find(mark), mark.size(), with);
}

}  // namespace

std::string page_script(std::string_view token, std::string_view post) {
  std::string script(script_template);
  // The post expression is script, so it goes in unescaped. The token follows it as JSON: the
  // token ab12 becomes "ab12" with its quotes, and the script reads const token = "ab12";.
  replace_once(script, "@POST@", post);
  // As a JSON string, the token can never end the script's string early.
  replace_once(script, "@TOKEN@", nlohmann::json(std::string(token)).dump());
  return script;
}

}  // namespace kelvor::host
