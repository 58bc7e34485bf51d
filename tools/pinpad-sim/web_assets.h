// The browser page's files, built into the program (web/ in the sources),
// so that the page works with no file beside the program and offline.
#pragma once

#include <cstddef>
#include <string>

namespace pinpadsim {

struct WebAsset {
  const char* name;  // "index.html", "app.js", "style.css"
  const char* type;  // its content type
  const unsigned char* bytes;
  size_t size;
};

// The file of that name; nullptr when the page has none such.
const WebAsset* FindWebAsset(const std::string& name);

}  // namespace pinpadsim
