#include "os/interrupt.h"

#include "base/errors.h"

namespace indir {

void throw_if_stopped() {
  if (const int status = stop_requested()) throw Interrupted(status);
}

}  // namespace indir
