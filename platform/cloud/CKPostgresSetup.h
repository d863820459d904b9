#pragma once

#include "platform/cloud/CKConfiguration.h"
#include "platform/foundation/Error.h"

namespace ck
{

// Makes the record tables of a PostgreSQL database, with row-level security that keeps every
// role to its own rows, or brings tables made before into that form; owned by the role of the
// URL, which should be an administrator's and never one a user syncs with. Safe to run again.
// What it runs is CKPostgresSetup.sql, which an administrator may also run with psql.
ns::Error setUpPostgresServer(const Configuration &configuration);

} // namespace ck
