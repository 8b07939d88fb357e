/*
 * Finds records that are likely the same track by comparing text keys, and turns the matches into
 * report tables. Each report first fills vectors with one slot per catalog position, then groups
 * the positions by key, and builds the rows last. The groups hold views into those key vectors, so
 * the vectors must stay unchanged until the rows are done. The best-version report and the
 * candidate list for callers share one grouping step and therefore see the same groups, and a
 * single record is ranked by the same formula as in the report.
 */
#include "core/duplicates.h"

#include "core/derived_impl.h"
#include "core/messages.h"
#include "core/parallel_for.h"
#include "core/report_work.h"
#include "core/record.h"
#include "core/record_fields.h"
#include "core/text.h"

#include <algorithm>
#include <numeric>
#include <unordered_map>
#include <unordered_set>

namespace vel {

using detail::F;
using detail::RecordFields;
using detail::each_record;
using detail::rows_for;
using detail::value_text;

namespace {

// Groups of catalog positions keyed by text, kept in order of creation.
// The keys are views into texts the caller keeps until the groups go.
struct Group {
    std::string_view key; // with its kind prefix
    std::vector<std::size_t> members;
};

// The index maps a key to its place in the group list, and the list alone decides the order, so
// results do not depend on hashing. Pointers into groups() hold only once the last add() is done,
// because a new group can move the list.
class GroupsInOrder {
public:
    explicit GroupsInOrder(std::size_t expected) { index_.reserve(expected); }
    void add(std::string_view key, std::size_t member)
    {
        // An empty key means the record has nothing to compare. Without this check all such
        // records would land in one large false group.
        if (key.empty()) return;
        // The next free place is offered as the value: a new key takes it and the group is
        // appended there, a known key keeps its old place. Either way the group gets its member at
        // once, so no group is ever empty.
        const auto [it, created] = index_.try_emplace(key, groups_.size());
        if (created) groups_.push_back(Group{key, {}});
        groups_[it->second].members.push_back(member);
    }
    const std::vector<Group>& groups() const { return groups_; }

private:
    std::unordered_map<std::string_view, std::size_t> index_;
    std::vector<Group> groups_;
};

std::string trimmed_text(const Json& value) { return trim(value_text(value)); }

std::string title_creator_key_of(const RecordFields& g)
{
    std::string key = detail::fold(trimmed_text(g[F::title]));
    key += '|';
    key += detail::fold(trimmed_text(g[F::creator]));
    // A lone separator means both parts were empty. One part is enough for a key: a title "Song"
    // without a creator gives "song|" and matches other records that have that title and no
    // creator.
    return key.size() == 1 ? std::string() : key;
}

// Profile score (0 without a base score, as every report here counts it)
// and licence severity of one record.
struct Scored {
    double score = 0;
    LicenseRisk license;
};

Scored scored(const RecordFields& g, const DeriveContext& ctx)
{
    Scored out;
    // The licence comes first because its severity goes into the profile score.
    out.license = detail::license_risk_of(g, ctx);
    out.score = detail::profile_score_of(g, ctx, out.license.severity, false).score.value_or(0.0);
    return out;
}

double rank_of(const RecordFields& g, const Scored& s)
{
    const double duration = detail::number_or_zero(g[F::duration]);
    const double size = detail::number_or_zero(g[F::size_mb]);
    // Length helps up to 300 seconds, so it adds 15 points at most, while size and licence
    // severity cost points. Score 70, 240 seconds, 8 MB and severity 1 give 70 + 12 - 1 - 12 = 69.
    return s.score + std::min(duration, 300.0) / 20 - size / 8 - 12.0 * s.license.severity;
}

ReportColumn column(const std::string& lang, const char* key, const char* de, const char* en, int width)
{
    return {key, pick(lang, de, en), width};
}

} // namespace

std::string title_creator_key(const Json& record) { return title_creator_key_of(RecordFields(record)); }

Report duplicate_report(const RecordList& records, const std::string& lang)
{
    // Both vectors get their full size up front, so each call below writes only its own slot and
    // the order of the calls does not matter.
    std::vector<std::string> urls(records.size()), keys(records.size());
    each_record(records, [&](std::size_t i, const Json& record) {
        const RecordFields g(record);
        const std::string url = detail::fold(trimmed_text(g[F::page_url]));
        // The prefix keeps an address from ever matching a title key, and the text before the
        // first colon later becomes the type cell of the row.
        if (!url.empty()) urls[i] = "url:" + url;
        const std::string key = title_creator_key_of(g);
        if (!key.empty()) keys[i] = "title:" + key;
    });
    GroupsInOrder groups(records.size());
    // Groups are created in catalog order, the address before the title for each record. A record
    // can be in both kinds of group and then gets a row in each.
    for (std::size_t i = 0; i < records.size(); ++i) {
        groups.add(urls[i], i);
        groups.add(keys[i], i);
    }
    std::vector<std::size_t> members;
    // Runs parallel to members: entry k is the group that row k belongs to. A position alone would
    // not tell, as it may occur under two groups.
    std::vector<const Group*> group_of;
    for (const Group& group : groups.groups()) {
        if (group.members.size() < 2) continue;
        for (const std::size_t i : group.members) {
            members.push_back(i);
            group_of.push_back(&group);
        }
    }
    Report report;
    report.title = message(lang, "duplicate_search");
    report.columns = {column(lang, "kind", "Typ", "Type", 80), column(lang, "title", "Titel", "Title", 250),
                      column(lang, "creator", "Urheber", "Creator", 160), column(lang, "source", "Quelle", "Source", 140),
                      column(lang, "url", "URL", "URL", 360)};
    report.rows = rows_for(members, [&](std::size_t k, std::size_t i) {
        const std::string_view key = group_of[k]->key;
        const RecordFields g(*records[i]);
        return std::vector<std::string>{std::string(key.substr(0, key.find(':'))), value_text(g[F::title]),
                                        value_text(g[F::creator]), value_text(g[F::source]), value_text(g[F::page_url])};
    });
    return report;
}

Report fingerprint_duplicate_report(const RecordList& records, const DeriveContext& ctx)
{
    const std::string& lang = ctx.lang;
    std::vector<std::string> prints(records.size());
    each_record(records, [&](std::size_t i, const Json& record) {
        prints[i] = trimmed_text(detail::member(record, "audio_fingerprint"));
    });
    // The keys are views into prints, which is not changed after this point. Members go in by
    // ascending position, so each group keeps catalog order.
    std::unordered_map<std::string_view, std::vector<std::size_t>> by_fingerprint;
    by_fingerprint.reserve(records.size());
    for (std::size_t i = 0; i < records.size(); ++i)
        if (!prints[i].empty()) by_fingerprint[prints[i]].push_back(i);
    std::vector<const std::pair<const std::string_view, std::vector<std::size_t>>*> shared;
    for (const auto& entry : by_fingerprint)
        if (entry.second.size() >= 2) shared.push_back(&entry);
    // The map has no useful order, so the groups are sorted by fingerprint to make the report
    // repeatable. Keys are unique in the map, so there are no ties to settle.
    std::sort(shared.begin(), shared.end(), [](const auto* a, const auto* b) { return a->first < b->first; });
    std::vector<std::size_t> members;
    for (const auto* entry : shared) members.insert(members.end(), entry->second.begin(), entry->second.end());

    Report report;
    report.title = message(lang, "fingerprint_duplicates");
    report.columns = {column(lang, "group", "Gruppe", "Group", 110),
                      column(lang, "fingerprint", "Fingerprint", "Fingerprint", 230),
                      column(lang, "title", "Titel", "Title", 260),
                      column(lang, "creator", "Urheber", "Creator", 160),
                      column(lang, "source", "Quelle", "Source", 140),
                      column(lang, "duration", "Dauer", "Duration", 80),
                      column(lang, "size", "MB", "MB", 80)};
    report.rows = rows_for(members, [&](std::size_t, std::size_t i) {
        const RecordFields g(*records[i]);
        const std::string& fingerprint = prints[i];
        // The label is for display only. Rows are grouped by the fingerprint itself, so records of
        // one group can show different labels if their group fields differ. Without a group field
        // the first 18 characters of the fingerprint stand in.
        std::string label = trimmed_text(g[F::fingerprint_group]);
        if (label.empty()) label = utf8_substr(fingerprint, 0, 18);
        return std::vector<std::string>{std::move(label), fingerprint, value_text(g[F::title]), value_text(g[F::creator]),
                                        value_text(g[F::source]), display_value("duration", g[F::duration]),
                                        display_value("size_mb", g[F::size_mb])};
    });
    return report;
}

Report fingerprint_cluster_report(const RecordList& records, const DeriveContext& ctx)
{
    const std::string& lang = ctx.lang;
    std::vector<std::string> keys(records.size());
    std::vector<double> scores(records.size(), 0.0);
    each_record(records, [&](std::size_t i, const Json& record) {
        const RecordFields g(record);
        keys[i] = trimmed_text(g[F::fingerprint_group]);
        // The fingerprint itself is the fallback key, so a record without a group field still
        // forms or joins a cluster. A record with neither text is left out of the report, and its
        // score is not worked out.
        if (keys[i].empty()) keys[i] = trimmed_text(g[F::audio_fingerprint]);
        if (!keys[i].empty()) scores[i] = scored(g, ctx).score;
    });
    GroupsInOrder groups(records.size());
    for (std::size_t i = 0; i < records.size(); ++i) groups.add(keys[i], i);
    std::vector<const Group*> order;
    order.reserve(groups.groups().size());
    for (const Group& group : groups.groups()) order.push_back(&group);
    // Equal sizes fall back to the key, which is unique per group, so the order is fully
    // determined and a plain sort is enough.
    std::sort(order.begin(), order.end(), [](const Group* a, const Group* b) {
        if (a->members.size() != b->members.size()) return a->members.size() > b->members.size();
        return a->key < b->key;
    });

    Report report;
    report.title = message(lang, "fingerprint_clusters");
    report.columns = {column(lang, "group", "Gruppe", "Group", 150), {"count", message(lang, "count"), 80},
                      column(lang, "score", "Score", "Score", 80), column(lang, "titles", "Titel", "Titles", 620)};
    report.rows.reserve(order.size());
    for (const Group* group : order) {
        double sum = 0;
        std::vector<std::string> titles;
        for (const std::size_t i : group->members) {
            sum += scores[i];
            // Only the first four titles are listed, but the count and the mean cover all members.
            if (titles.size() < 4) titles.push_back(value_text(detail::member(*records[i], "title")));
        }
        // A group has at least one member, so the division is always defined. Scores of 70, 80 and
        // 81 give 231 / 3 = 77.
        const double mean = sum / static_cast<double>(group->members.size());
        report.rows.push_back(
            {std::string(group->key), std::to_string(group->members.size()), detail::fixed(mean, 0), join(titles, "; ")});
    }
    return report;
}

namespace {

// Candidate groups as catalog positions.
std::vector<std::vector<std::size_t>> candidate_positions(const RecordList& records)
{
    std::vector<std::string> prints(records.size()), keys(records.size()), identities(records.size());
    each_record(records, [&](std::size_t i, const Json& record) {
        const RecordFields g(record);
        const std::string group = trimmed_text(g[F::fingerprint_group]);
        if (!group.empty()) prints[i] = "fp:" + group;
        const std::string key = title_creator_key_of(g);
        if (!key.empty()) keys[i] = "tc:" + key;
        // Identities are worked out only for records with at least one key. The others enter no
        // group, so their empty slot is never looked at.
        if (!prints[i].empty() || !keys[i].empty()) identities[i] = record_identity(record);
    });
    GroupsInOrder groups(records.size());
    // The fingerprint key goes in before the title key of the same record. When both are new, the
    // fingerprint group is therefore visited first and can claim the record.
    for (std::size_t i = 0; i < records.size(); ++i) {
        groups.add(prints[i], i);
        groups.add(keys[i], i);
    }
    // Identities of the records given back so far. A group that stays
    // below two fresh members holds nothing back: every analysed record
    // has a fingerprint group of its own, and its title twins must still
    // be found.
    std::unordered_set<std::string_view> handled;
    std::vector<std::vector<std::size_t>> out;
    std::vector<std::size_t> fresh;
    std::unordered_set<std::string_view> in_group;
    // Say A and B share a fingerprint group and A, B and C share a title. The fingerprint group
    // comes first and gives back A and B; in the title group only C is still fresh, so that group
    // is dropped and C is in no result.
    for (const Group& group : groups.groups()) {
        if (group.members.size() < 2) continue;
        fresh.clear();
        in_group.clear();
        for (const std::size_t i : group.members) {
            // One identity counts once, here too.
            if (handled.count(identities[i]) || !in_group.insert(identities[i]).second) continue;
            fresh.push_back(i);
        }
        // The size has to be checked again, since handled records and repeated identities are gone
        // by now. One remaining record has nothing to be compared with.
        if (fresh.size() < 2) continue;
        for (const std::size_t i : fresh) handled.insert(identities[i]);
        out.push_back(fresh);
    }
    return out;
}

} // namespace

std::vector<RecordList> duplicate_candidate_groups(const RecordList& records)
{
    std::vector<RecordList> out;
    for (const auto& positions : candidate_positions(records)) {
        RecordList members;
        members.reserve(positions.size());
        for (const std::size_t i : positions) members.push_back(records[i]);
        out.push_back(std::move(members));
    }
    return out;
}

double best_version_rank(const Json& record, const DeriveContext& ctx)
{
    // Uses the same two steps as the report below, so a rank shown elsewhere agrees with the one
    // that decides "Keep".
    const RecordFields g(record);
    return rank_of(g, scored(g, ctx));
}

Report best_version_report(const RecordList& records, const DeriveContext& ctx)
{
    const std::string& lang = ctx.lang;
    Report report;
    report.title = message(lang, "best_version_assistant");
    report.columns = {column(lang, "group", "Gruppe", "Group", 70),
                      column(lang, "action", "Vorschlag", "Suggestion", 170),
                      column(lang, "rank", "Rang", "Rang", 80),
                      column(lang, "license", "Lizenzampel", "License risk", 150),
                      column(lang, "title", "Titel", "Title", 260),
                      column(lang, "creator", "Urheber", "Creator", 150),
                      column(lang, "duration", "Dauer", "Duration", 80),
                      column(lang, "size", "MB", "MB", 70)};
    const std::vector<std::vector<std::size_t>> groups = candidate_positions(records);
    // Every member ranked once, on a few threads; then each group in rank
    // order (equal ranks keep their order in the group).
    std::vector<std::size_t> members, group_number;
    // Flattens the groups into one list so that the ranking work can be shared out over all
    // members at once. group_number[k] is the zero-based group of members[k].
    for (std::size_t n = 0; n < groups.size(); ++n)
        for (const std::size_t i : groups[n]) {
            members.push_back(i);
            group_number.push_back(n);
        }
    // One look at each member: its rank and the cells of its row (the
    // group number and suggestion follow once the order is known).
    std::vector<double> ranks(members.size());
    std::vector<std::vector<std::string>> rows = rows_for(members, [&](std::size_t k, std::size_t i) {
        const RecordFields g(*records[i]);
        Scored s = scored(g, ctx);
        // The rank is taken before the licence label is moved out of s in the row below. The two
        // empty strings there hold the places of the group number and the suggestion.
        ranks[k] = rank_of(g, s);
        return std::vector<std::string>{std::string(), std::string(), detail::fixed(ranks[k], 1),
                                        std::move(s.license.label), value_text(g[F::title]), value_text(g[F::creator]),
                                        display_value("duration", g[F::duration]), display_value("size_mb", g[F::size_mb])};
    });
    std::vector<std::size_t> order(members.size());
    std::iota(order.begin(), order.end(), std::size_t(0));
    // Sorts indexes instead of the rows. Comparing the group number first keeps each group
    // together, then the higher rank wins. Ranks are compared unrounded, so two rows that both
    // show 62.5 may still differ.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        if (group_number[a] != group_number[b]) return group_number[a] < group_number[b];
        return ranks[a] > ranks[b];
    });
    const char* keep = pick(lang, "Behalten", "Keep");
    const char* review = pick(lang, "Archivieren/Loeschen pruefen", "Review archive/delete");
    report.rows.reserve(order.size());
    for (std::size_t k = 0; k < order.size(); ++k) {
        const std::size_t m = order[k];
        // A row is the best of its group when the row before it belongs to another group. The test
        // for k == 0 must come first, as there is no earlier row to look at.
        const bool first = k == 0 || group_number[order[k - 1]] != group_number[m];
        std::vector<std::string>& row = rows[m];
        row[0] = std::to_string(group_number[m] + 1);
        row[1] = first ? keep : review;
        // Each index occurs once in order, so every row is moved out exactly once.
        report.rows.push_back(std::move(row));
    }
    return report;
}

} // namespace vel
