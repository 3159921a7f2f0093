/*
 * Lets the web context accept the service's certificate when the compiled-in authority issued it.
 * A Probe opens its own TLS connection to the service, checks the presented certificate in
 * accept-certificate against that authority and the service's name, and once a connection succeeds
 * with a verified certificate, allows that certificate for the host in WebKit. Failed attempts
 * retry on a timer. The heap Probe travels as raw user data and is owned by whichever callback is
 * pending.
 */
#include "service_trust.hpp"

#include "gobject.hpp"

#include <gio/gio.h>

#include <memory>
#include <string>

namespace kelvor::host::gtk {
namespace {

// With 3 s between tries and up to 200 tries, probing goes on for at least ten minutes before it
// stops.
constexpr guint retry_seconds = 3;
constexpr int max_tries = 200;

struct Probe {
  GObjectPtr<WebKitWebContext> web;
  GObjectPtr<GTlsCertificate> authority;
  GObjectPtr<GSocketConnectable> service;
  std::string host;
  GObjectPtr<GTlsCertificate> verified;  // the service's certificate, once it checked out
  int tries = 0;
};

void attempt(Probe* probe);

// Only a certificate that the compiled-in authority issued for the service's own name passes.
gboolean on_accept(GTlsConnection*, GTlsCertificate* peer, GTlsCertificateFlags, gpointer data) noexcept {
  auto* probe = static_cast<Probe*>(data);
  // Any nonzero flag is a verification problem; returning FALSE fails the handshake.
  if (g_tls_certificate_verify(peer, probe->service.get(), probe->authority.get()) != 0) return FALSE;
  probe->verified.reset(G_TLS_CERTIFICATE(g_object_ref(peer)));
  return TRUE;
}

void on_event(GSocketClient*, GSocketClientEvent event, GSocketConnectable*, GIOStream* connection,
              gpointer data) noexcept {
  // The check is connected to each TLS client connection as its handshake begins.
  if (event != G_SOCKET_CLIENT_TLS_HANDSHAKING || !G_IS_TLS_CLIENT_CONNECTION(connection)) return;
  g_signal_connect(connection, "accept-certificate", G_CALLBACK(on_accept), data);
}

void on_connected(GObject* source, GAsyncResult* result, gpointer data) noexcept {
  std::unique_ptr<Probe> probe(static_cast<Probe*>(data));
  // Adopts the reference g_socket_client_new gave in attempt; it is released when this callback
  // ends.
  GObjectPtr<GSocketClient> client(G_SOCKET_CLIENT(source));
  GObjectPtr<GSocketConnection> connection(g_socket_client_connect_finish(client.get(), result, nullptr));
  if (connection) g_io_stream_close(G_IO_STREAM(connection.get()), nullptr, nullptr);
  // Both are needed: a verified certificate whose connection then failed is not allowed.
  if (connection && probe->verified) {
    webkit_web_context_allow_tls_certificate_for_host(probe->web.get(), probe->verified.get(), probe->host.c_str());
    return;
  }
  // Cleared so that a certificate from a failed attempt is not carried into the next one.
  probe->verified.reset();
  // The service may not be up yet (or is between restarts): try again in a while.
  if (++probe->tries >= max_tries) return;
  // The timer callback takes the Probe and hands it to attempt, which passes it back here.
  g_timeout_add_seconds(
      retry_seconds,
      +[](gpointer p) noexcept -> gboolean {
        attempt(static_cast<Probe*>(p));
        return G_SOURCE_REMOVE;
      },
      probe.release());
}

void attempt(Probe* probe) {
  GSocketClient* client = g_socket_client_new();
  g_socket_client_set_tls(client, TRUE);
  g_socket_client_set_timeout(client, 10);
  // A probe of the service only: no proxy, as for every other connection of the host.
  g_socket_client_set_enable_proxy(client, FALSE);
  g_signal_connect(client, "event", G_CALLBACK(on_event), probe);
  g_socket_client_connect_async(client, probe->service.get(), nullptr, on_connected, probe);
}

}  // namespace

void allow_service_certificate(WebKitWebContext* web, std::string_view service_url, std::string_view ca_pem) {
  // Without an authority there is nothing to add; a PEM or URL that does not parse also ends
  // quietly, without probing.
  if (ca_pem.empty()) return;
  ErrorSlot error;
  GObjectPtr<GTlsCertificate> authority(
      g_tls_certificate_new_from_pem(std::string(ca_pem).c_str(), static_cast<gssize>(ca_pem.size()), error.out()));
  if (!authority) return;
  // Port 443 is used when the URL names none.
  GObjectPtr<GSocketConnectable> service(g_network_address_parse_uri(std::string(service_url).c_str(), 443, nullptr));
  if (!service) return;
  auto probe = std::make_unique<Probe>();
  probe->web.reset(WEBKIT_WEB_CONTEXT(g_object_ref(web)));
  probe->authority = std::move(authority);
  probe->host = g_network_address_get_hostname(G_NETWORK_ADDRESS(service.get()));
  probe->service = std::move(service);
  // From here on the callbacks own the Probe.
  attempt(probe.release());
}

}  // namespace kelvor::host::gtk
