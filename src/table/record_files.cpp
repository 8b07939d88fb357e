/*
 * Resolves a record's audio path through resolve_record_local_path; the app goes unused.
 */
#include "table/record_files.h"

#include "audio/record_path.h"

namespace vel {

fs::path table_record_file(MusicLibraryApp& /*app*/, Json& record)
{
    return resolve_record_local_path(record);
}

} // namespace vel
