#pragma once

// The libcurl transport; its test factory, make_http_for_tests(), is declared with the interface.
#include "os/http.h"
