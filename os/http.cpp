/*
 * Header lookup is an exact comparison, so pass lower-case names.
 */
#include "os/http.h"

namespace indir {

std::string HttpResponse::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (key == name) return value;
  }
  return "";
}

}  // namespace indir
