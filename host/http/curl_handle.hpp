// Owners of libcurl's C handles.
#pragma once

#include <curl/curl.h>

#include <memory>

namespace kelvor::host {

struct CurlEasyDelete {
  void operator()(CURL* h) const noexcept { curl_easy_cleanup(h); }
};
struct CurlMultiDelete {
  void operator()(CURLM* h) const noexcept { curl_multi_cleanup(h); }
};
struct CurlShareDelete {
  void operator()(CURLSH* h) const noexcept { curl_share_cleanup(h); }
};
struct CurlSlistDelete {
  void operator()(curl_slist* l) const noexcept { curl_slist_free_all(l); }
};

using CurlEasy = std::unique_ptr<CURL, CurlEasyDelete>;
using CurlMulti = std::unique_ptr<CURLM, CurlMultiDelete>;
using CurlShare = std::unique_ptr<CURLSH, CurlShareDelete>;
using CurlSlist = std::unique_ptr<curl_slist, CurlSlistDelete>;

// curl_global_init once for the process, before any thread uses curl.
void curl_global_once();

}  // namespace kelvor::host
