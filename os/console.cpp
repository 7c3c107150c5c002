/*
 * Joins text and line break so both go out in one write.
 */
#include "os/console.h"

namespace indir {

void print_line(Console& console, std::string_view text) {
  std::string line(text);
  line += '\n';
  console.write(line);
}

}  // namespace indir
