#pragma once
// picojson as the engine uses it: integers stay 64-bit integers (a point
// count of five billion must survive a JSON reply whole). Every engine source
// that parses JSON includes this header, never <picojson.h> directly: the
// define changes picojson's value layout, so all users must agree on it.

#if defined(picojson_h) && !defined(PICOJSON_USE_INT64)
#error "picojson.h was included without PICOJSON_USE_INT64; include net/Json.h instead"
#endif
#ifndef PICOJSON_USE_INT64
#define PICOJSON_USE_INT64
#endif
#include <picojson.h>
