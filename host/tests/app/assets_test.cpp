// Asset lookup, content types and the embedded interface.
#include "app/assets.hpp"
#include "app/app_context.hpp"
#include "bridge/web_policy.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <kelvor/config.hpp>

#include <deque>
#include <regex>
#include <string>
#include <vector>

namespace kelvor::host {
namespace {

// A small table built the way the build builds the real one.
class FixtureTable {
 public:
  // Compresses the content with Brotli at quality 5 into a buffer sized from the encoder's
  // worst-case bound plus 16 bytes, then records an entry carrying the path, the compressed bytes,
  // their length and the uncompressed length.
  void add(std::string path, const std::string& content) {
    std::vector<std::uint8_t> packed(BrotliEncoderMaxCompressedSize(content.size()) + 16);
    std::size_t size = packed.size();
    // The size argument is in and out: the buffer's capacity goes in and the written length comes
    // back, which is why the buffer is trimmed to it on the next line.
    EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, content.size(),
                                      reinterpret_cast<const std::uint8_t*>(content.data()), &size, packed.data()));
    packed.resize(size);
    paths_.push_back(std::move(path));
    data_.push_back(std::move(packed));
    // Entries refer into paths_ and data_. std::deque keeps references to existing elements valid
    // across push_back, so earlier entries stay valid as later files are added; a vector could
    // reallocate and leave them dangling.
    entries_.push_back({paths_.back(), data_.back().data(), data_.back().size(), content.size()});
  }
  [[nodiscard]] AssetTable table() const { return AssetTable(entries_); }
  // Mutable access lets a test damage an entry's recorded sizes before a table is built from it.
  std::vector<EmbeddedAsset>& entries() { return entries_; }

 private:
  std::deque<std::string> paths_;
  std::deque<std::vector<std::uint8_t>> data_;
  std::vector<EmbeddedAsset> entries_;
};

std::string text_of(const ServedAsset& a) { return {a.body.begin(), a.body.end()}; }

class AssetLookup : public testing::Test {
 protected:
  // Six files: the page, a hashed script name, a plain file, a .html sibling, a directory index
  // and a name with a space that only a decoded escape can reach.
  void SetUp() override {
    fixture.add("/index.html", "page");
    fixture.add("/assets/index-Ab_1-xyz.js", "script");
    fixture.add("/logo.png", "png");
    fixture.add("/docs.html", "docs");
    fixture.add("/guide/index.html", "guide");
    fixture.add("/a b.css", "spaced");
  }
  FixtureTable fixture;
};

// The cases trace the fallback order: the exact path, then path plus ".html", then path plus
// "/index.html", then the page. A query and fragment are cut off, percent escapes are decoded and
// a trailing slash is ignored. A ".." segment and a case mismatch never reach the real file; they
// fall back to the page.
TEST_F(AssetLookup, TriesThePathThenHtmlThenIndexThenThePage) {
  const struct {
    const char* request;
    const char* served;
  } cases[] = {
      {"/", "/index.html"},
      {"", "/index.html"},
      {"/index.html", "/index.html"},
      {"/main", "/index.html"},
      {"/no/such/file.js", "/index.html"},
      {"/logo.png", "/logo.png"},
      {"/logo.png/", "/logo.png"},
      {"/docs", "/docs.html"},
      {"/guide", "/guide/index.html"},
      {"/guide/", "/guide/index.html"},
      {"/assets/index-Ab_1-xyz.js?v=2#x", "/assets/index-Ab_1-xyz.js"},
      {"/a%20b.css", "/a b.css"},
      {"/%6cogo.png", "/logo.png"},
      {"/../logo.png", "/index.html"},
      {"/LOGO.PNG", "/index.html"},
  };
  const AssetTable table = fixture.table();
  for (const auto& c : cases) {
    const auto served = table.serve(c.request);
    // Every request must succeed, unknown ones included, because the last fallback is the page; a
    // failure here means lookup broke, not that a file was missing.
    ASSERT_TRUE(served.ok()) << c.request;
    EXPECT_EQ(served->path, c.served) << c.request;
  }
  // Checks that the body is the decompressed content of the resolved file, not just the right
  // path.
  EXPECT_EQ(text_of(*table.serve("/guide")), "guide");
}

TEST_F(AssetLookup, ContentTypeFollowsTheFileServed) {
  const AssetTable table = fixture.table();
  // The type follows the file actually served, so an unknown route that falls back to the page is
  // HTML.
  EXPECT_EQ(table.serve("/anything")->content_type, "text/html; charset=utf-8");
  EXPECT_EQ(table.serve("/assets/index-Ab_1-xyz.js")->content_type, "text/javascript; charset=utf-8");
  EXPECT_EQ(table.serve("/a%20b.css")->content_type, "text/css; charset=utf-8");
  EXPECT_EQ(table.serve("/logo.png")->content_type, "image/png");
  EXPECT_EQ(content_type_for("/login-bg.jpg"), "image/jpeg");
  // Extensions match without regard to case, and only the last path segment counts: "/dir.js/file"
  // has no extension and gets the generic type.
  EXPECT_EQ(content_type_for("/x.JPG"), "image/jpeg");
  EXPECT_EQ(content_type_for("/dir.js/file"), "application/octet-stream");
}

TEST_F(AssetLookup, DamagedOrMissizedDataIsAFailureNotAShortFile) {
  // In SetUp's order, entries 2, 3 and 4 are logo.png, docs.html and guide/index.html. Dropping
  // one compressed byte cuts the stream, and a recorded size one too large or too small must also
  // fail.
  fixture.entries()[2].size -= 1;           // cut stream
  fixture.entries()[3].original_size += 1;  // recorded size too large
  fixture.entries()[4].original_size -= 1;  // recorded size too small
  const AssetTable table = fixture.table();
  EXPECT_FALSE(table.serve("/logo.png").ok());
  EXPECT_FALSE(table.serve("/docs.html").ok());
  // "/guide" reaches the damaged index through the fallback and fails there rather than falling
  // further back to the page.
  EXPECT_FALSE(table.serve("/guide").ok());
  // The untouched entry still serves, so damage is judged per file and not for the whole table.
  EXPECT_TRUE(table.serve("/index.html").ok());
}

TEST(EmbeddedInterface, ServesThePageAndEveryFileItNames) {
  const auto context = build_app_context(embedded_assets());
  ASSERT_TRUE(context.ok()) << context.error().message;
  const auto page = context->assets.serve("/");
  ASSERT_TRUE(page.ok());
  const std::string html = text_of(*page);
  EXPECT_NE(html.find("<div id=\"root\"></div>"), std::string::npos);
  // The policy below has no script-src, so default-src 'self' governs scripts and rules out inline
  // ones; the page must therefore load its script from a file.
  EXPECT_EQ(html.find("<script>"), std::string::npos) << "inline script in the page";

  // Collects every absolute src or href value. A missing file would still be answered with the
  // page, so the check that the path comes back unchanged is what catches it.
  const std::regex ref(R"re((?:src|href)="(/[^"]+)")re");
  int named = 0;
  for (auto it = std::sregex_iterator(html.begin(), html.end(), ref); it != std::sregex_iterator(); ++it) {
    const std::string path = (*it)[1];
    const auto file = context->assets.serve(path);
    ASSERT_TRUE(file.ok()) << path;
    EXPECT_EQ(file->path, path) << "fell back to the page";
    ++named;
  }
  EXPECT_GE(named, 2) << "the page names its script and style sheet";
  EXPECT_EQ(context->assets.serve("/logo.png")->path, "/logo.png");
  EXPECT_EQ(context->assets.serve("/login-bg.jpg")->content_type, "image/jpeg");
}

TEST(EmbeddedInterface, ContentPolicyKeepsConnectionsToThePageOrigin) {
  // The service origin appears only in img-src; connect-src stays 'self', so the page's own
  // fetches cannot reach the service directly.
  EXPECT_EQ(content_policy("https://staff.example.net"),
            "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: https://staff.example.net; "
            "connect-src 'self'");
  const auto context = build_app_context(embedded_assets());
  ASSERT_TRUE(context.ok());
  // The real context's policy is built from the compiled-in service URL.
  EXPECT_EQ(context->content_policy, content_policy(kelvor::config::service_url));
}

TEST(AppContext, FailsWithoutAPage) {
  FixtureTable fixture;
  fixture.add("/logo.png", "png");
  // Every fallback ends at "/index.html", so a table without it is refused when the context is
  // built.
  EXPECT_FALSE(build_app_context(fixture.entries()).ok());
}

// The builder reads its own thread's stack size through pthread_getattr_np; 8 << 20 is 8,388,608
// bytes.
TEST(AppContext, IsBuiltOnAWorkerWithAnEightMebibyteStack) {
  std::size_t stack = 0;
  const auto built = build_on_worker([&]() -> Result<AppContext> {
    pthread_attr_t attr;
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
    return build_app_context(embedded_assets());
  });
  EXPECT_TRUE(built.ok());
  EXPECT_GE(stack, std::size_t{8} << 20);

  // A builder that throws is a failure value, not a crash.
  const auto thrown = build_on_worker([]() -> Result<AppContext> { throw std::runtime_error("no memory"); });
  ASSERT_FALSE(thrown.ok());
  EXPECT_EQ(thrown.error().message, "no memory");
  // A stack the system cannot give is the thread failure text.
  const auto no_thread = build_on_worker([]() -> Result<AppContext> { return fail("unreached"); }, 1);
  ASSERT_FALSE(no_thread.ok());
  EXPECT_EQ(no_thread.error().message, "unable to create thread with 8MiB stack");
}

// Six steps are added, and the fourth, "updater", fails. run_all stops there, so "process" and
// "commands" never start, and the error is the step's name, ": ", then the step's own message.
TEST(AppContext, StartupStepsRunInOrderAndTheFirstFailureStops) {
  StartupSteps steps;
  std::vector<std::string> started;
  for (const char* name : {"single-instance", "window-state", "http", "updater", "process", "commands"}) {
    // The name is captured by value because the loop variable changes; started is captured by
    // reference so every step appends to one list.
    steps.add(name, [&, name]() -> Result<void> {
      started.push_back(name);
      if (std::string(name) == "updater") return fail("broken");
      return {};
    });
  }
  const auto result = steps.run_all();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message, "updater: broken");
  EXPECT_EQ(started, (std::vector<std::string>{"single-instance", "window-state", "http", "updater"}));
}

TEST(EmbeddedInterface, AssetsOnlyUnderTheAppOriginAndOnlyThePageCarriesThePolicy) {
  const AssetTable assets(embedded_assets());
  // "/main" falls back to the page and so carries the policy header; the logo below carries no
  // headers.
  const auto page_answer = answer_asset(assets, "kelvor://app/main", "/main", "the policy");
  ASSERT_TRUE(page_answer.ok());
  EXPECT_TRUE(page_answer->content_type.starts_with("text/html")) << page_answer->content_type;
  EXPECT_EQ(page_answer->headers,
            (std::vector<std::pair<std::string, std::string>>{{"Content-Security-Policy", "the policy"}}));

  const auto logo = answer_asset(assets, "kelvor://app/logo.png", "/logo.png", "the policy");
  ASSERT_TRUE(logo.ok());
  EXPECT_TRUE(logo->headers.empty());

  EXPECT_FALSE(answer_asset(assets, "kelvor://other/index.html", "/index.html", "the policy").ok());
}

}  // namespace
}  // namespace kelvor::host
