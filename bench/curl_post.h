// A bare libcurl POST for the benches that measure a page's request against it.
#pragma once

#include <curl/curl.h>

#include <string>
#include <utility>
#include <vector>

namespace zunabench {

// The fields URL-encoded as one form body, in their order.
inline std::string encodeForm(const std::vector<std::pair<std::string, std::string>>& fields) {
  std::string form;
  for (const auto& [name, value] : fields) {
    char* v = curl_easy_escape(nullptr, value.c_str(), static_cast<int>(value.size()));
    form += (form.empty() ? "" : "&") + name + "=" + v;
    curl_free(v);
  }
  return form;
}

// |form| posted to |url| through a fresh handle (its own connection and TLS set-up, the server
// checked against |ca|); true on a 200 reply. The reply's body is dropped.
inline bool freshCurlPost(const std::string& url, const std::string& ca, const std::string& form) {
  CURL* h = curl_easy_init();
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_CAINFO, ca.c_str());
  curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(h, CURLOPT_POSTFIELDS, form.c_str());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, +[](char*, size_t size, size_t n, void*) { return size * n; });
  long status = 0;
  const CURLcode rc = curl_easy_perform(h);
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(h);
  return rc == CURLE_OK && status == 200;
}

}  // namespace zunabench
