// The SOCI headers, for this library's .cc files only. Debian's SOCI is
// configured with Boost support, but nothing here uses Boost types and the
// Boost headers are not installed, so that part is switched off.
#pragma once

#include <soci/soci-config.h>
#undef SOCI_HAVE_BOOST
#undef SOCI_HAVE_BOOST_DATE_TIME
#include <soci/mysql/soci-mysql.h>
#include <soci/soci.h>
#include <soci/sqlite3/soci-sqlite3.h>
