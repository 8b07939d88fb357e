/*
 * Holds the constant tables of the columns and answers questions about a column by its key. Each
 * lookup is a linear search with an exact, case-sensitive comparison. Labels come from
 * COLUMN_LABELS first and from COLUMNS second, while the index and number checks use COLUMNS
 * alone.
 */
#include "core/columns.h"

namespace vel {

// The position of an entry is the value column_index returns, so moving one changes the index of
// others. The size is fixed here and in the header: with fewer than 25 entries the rest would get
// null keys, which the lookups must not compare.
const std::array<ColumnDef, 25> COLUMNS = {{
    {"curation_status", "○", 78, ColumnKind::Text},
    {"is_new", "Neu", 60, ColumnKind::Text},
    {"added_at", "Hinzugefuegt", 96, ColumnKind::Text},
    {"title", "Titel", 230, ColumnKind::Text},
    {"creator", "Urheber", 160, ColumnKind::Text},
    {"music_direction", "Musikrichtung", 140, ColumnKind::Text},
    {"quality_signal", "Qualität", 92, ColumnKind::Text},
    {"quality_score", "Score", 70, ColumnKind::Number},
    {"duration", "Dauer s", 85, ColumnKind::Number},
    {"source", "Quelle", 145, ColumnKind::Text},
    {"license", "Lizenz", 95, ColumnKind::Text},
    {"license_risk", "Lizenzampel", 120, ColumnKind::Text},
    {"keywords", "Stichworte", 210, ColumnKind::Text},
    {"playback_fit_reason", "Eignung", 220, ColumnKind::Text},
    {"repeatability_score", "Repeat", 80, ColumnKind::Number},
    {"spectral_flatness", "Flatness", 80, ColumnKind::Number},
    {"spectral_centroid_hz", "Centroid Hz", 95, ColumnKind::Number},
    {"zero_crossing_rate", "ZCR", 75, ColumnKind::Number},
    {"energy_variation", "Energie", 75, ColumnKind::Number},
    {"size_mb", "MB", 70, ColumnKind::Number},
    {"fingerprint_group", "FP-Gruppe", 105, ColumnKind::Text},
    {"audio_fingerprint", "Fingerprint", 210, ColumnKind::Text},
    {"local_path", "Local", 250, ColumnKind::Text},
    {"page_url", "URL", 250, ColumnKind::Text},
    {"video_cli", "CLI", 330, ColumnKind::Text},
}};

// Searched by key, so its order need not follow COLUMNS. Each key of COLUMNS has an entry here; a
// label can differ from the heading, as "Kuratieren" does from "○".
const std::array<ColumnLabel, 25> COLUMN_LABELS = {{
    {"curation_status", "Kuratieren", "Curate"},
    {"is_new", "Neu", "New"},
    {"added_at", "Hinzugefuegt", "Added"},
    {"title", "Titel", "Title"},
    {"creator", "Urheber", "Creator"},
    {"music_direction", "Musikrichtung", "Genre"},
    {"quality_signal", "Qualitaet", "Quality"},
    {"quality_score", "Score", "Score"},
    {"duration", "Dauer s", "Duration s"},
    {"source", "Quelle", "Source"},
    {"license", "Lizenz", "License"},
    {"license_risk", "Lizenzampel", "License risk"},
    {"keywords", "Stichworte", "Keywords"},
    {"playback_fit_reason", "Eignung", "Fit"},
    {"repeatability_score", "Repeat", "Repeat"},
    {"spectral_flatness", "Flatness", "Flatness"},
    {"spectral_centroid_hz", "Centroid Hz", "Centroid Hz"},
    {"zero_crossing_rate", "ZCR", "ZCR"},
    {"energy_variation", "Energie", "Energy"},
    {"size_mb", "MB", "MB"},
    {"fingerprint_group", "FP-Gruppe", "FP group"},
    {"audio_fingerprint", "Fingerprint", "Fingerprint"},
    {"local_path", "Local", "Local"},
    {"page_url", "URL", "URL"},
    {"video_cli", "CLI", "CLI"},
}};

// Anything but exactly "de" counts as English: "title" gives "Titel" for "de" and "Title" for "fr"
// or an empty language.
std::string column_label(std::string_view key, std::string_view lang)
{
    for (const auto& label : COLUMN_LABELS) {
        if (key == label.key) return lang == "de" ? label.de : label.en;
    }
    // Only columns without a label fall back to their German heading.
    for (const auto& column : COLUMNS) {
        if (key == column.key) return column.heading;
    }
    return std::string(key);
}

bool is_column_key(std::string_view key) { return column_index(key) >= 0; }

// Keys are distinct, so the first match is the only one. The result is signed to leave room for
// -1, which callers must rule out before using it as an index.
int column_index(std::string_view key)
{
    for (std::size_t i = 0; i < COLUMNS.size(); ++i) {
        if (key == COLUMNS[i].key) return static_cast<int>(i);
    }
    return -1;
}

bool is_number_column(std::string_view key)
{
    const int index = column_index(key);
    // The sign is tested before the cast, since -1 as size_t would be far outside the array. An
    // unknown key is therefore no number column; "duration" is found at 8 and is one.
    return index >= 0 && COLUMNS[static_cast<std::size_t>(index)].kind == ColumnKind::Number;
}

} // namespace vel
