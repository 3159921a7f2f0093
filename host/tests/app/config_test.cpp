// The compiled-in configuration must be usable as the host will use it.
#include <gtest/gtest.h>

#include <kelvor/config.hpp>

#include <fstream>
#include <sstream>
#include <string>

namespace {

std::string read_file(std::string_view path) {
  std::ifstream in{std::string(path)};
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

TEST(Config, ServiceUrlIsAnHttpsOriginWithoutTrailingSlash) {
  const std::string_view url = kelvor::config::service_url;
  ASSERT_TRUE(url.starts_with("https://")) << url;
  EXPECT_FALSE(url.ends_with("/")) << url;
  EXPECT_EQ(url.find('/', 8), std::string_view::npos) << "a path in " << url;
}

TEST(Config, ExtraCaWhenSetIsEmbeddedPemText) {
  if (kelvor::config::extra_ca_pem.empty()) GTEST_SKIP() << "no extra certificate authority configured";
  const std::string_view pem = kelvor::config::extra_ca_pem;
  EXPECT_TRUE(pem.starts_with("-----BEGIN CERTIFICATE-----")) << "the certificate itself, not a path to it";
  EXPECT_NE(pem.find("-----END CERTIFICATE-----"), std::string_view::npos);
}

TEST(Config, UpdateKeyWhenSetIsAMinisignPublicKeyFile) {
  if (kelvor::config::update_pubkey.empty()) GTEST_SKIP() << "no update key configured";
  // base64 of the two-line file: the comment line naming the key id, then the key line.
  const std::string_view key = kelvor::config::update_pubkey;
  EXPECT_EQ(key.size() % 4, 0u) << "not base64";
  EXPECT_TRUE(key.starts_with("dW50cnVzdGVkIGNvbW1lbnQ6")) << "not a file that begins 'untrusted comment:'";
}

}  // namespace
