#include "core/duplicates.h"

#include "core/derived_impl.h"
#include "core/messages.h"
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
using detail::value_text;

namespace {

// Groups of catalog positions keyed by text, kept in order of creation.
struct Group {
    std::string key; // with its kind prefix
    std::vector<std::size_t> members;
};

class GroupsInOrder {
public:
    void add(std::string key, std::size_t member)
    {
        const auto [it, created] = index_.try_emplace(key, groups_.size());
        if (created) groups_.push_back(Group{std::move(key), {}});
        groups_[it->second].members.push_back(member);
    }
    const std::vector<Group>& groups() const { return groups_; }

private:
    std::unordered_map<std::string, std::size_t> index_;
    std::vector<Group> groups_;
};

std::string trimmed_text(const Json& value) { return trim(value_text(value)); }

std::string title_creator_key_of(const RecordFields& g)
{
    std::string key = detail::fold(trimmed_text(g[F::title]));
    key += '|';
    key += detail::fold(trimmed_text(g[F::creator]));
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
    out.license = detail::license_risk_of(g, ctx);
    out.score = detail::profile_score_of(g, ctx, out.license.severity, false).score.value_or(0.0);
    return out;
}

double rank_of(const RecordFields& g, const Scored& s)
{
    const double duration = detail::number_or_zero(g[F::duration]);
    const double size = detail::number_or_zero(g[F::size_mb]);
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
    GroupsInOrder groups;
    for (std::size_t i = 0; i < records.size(); ++i) {
        if (!records[i]) continue;
        const RecordFields g(*records[i]);
        std::string url = detail::fold(trimmed_text(g[F::page_url]));
        if (!url.empty()) groups.add("url:" + url, i);
        std::string key = title_creator_key_of(g);
        if (!key.empty()) groups.add("title:" + key, i);
    }
    Report report;
    report.title = message(lang, "duplicate_search");
    report.columns = {column(lang, "kind", "Typ", "Type", 80), column(lang, "title", "Titel", "Title", 250),
                      column(lang, "creator", "Urheber", "Creator", 160), column(lang, "source", "Quelle", "Source", 140),
                      column(lang, "url", "URL", "URL", 360)};
    for (const Group& group : groups.groups()) {
        if (group.members.size() < 2) continue;
        const std::string kind = group.key.substr(0, group.key.find(':'));
        for (const std::size_t i : group.members) {
            const RecordFields g(*records[i]);
            report.rows.push_back({kind, value_text(g[F::title]), value_text(g[F::creator]), value_text(g[F::source]),
                                   value_text(g[F::page_url])});
        }
    }
    return report;
}

Report fingerprint_duplicate_report(const RecordList& records, const DeriveContext& ctx)
{
    const std::string& lang = ctx.lang;
    std::unordered_map<std::string, std::vector<std::size_t>> by_fingerprint;
    for (std::size_t i = 0; i < records.size(); ++i) {
        if (!records[i]) continue;
        std::string fingerprint = trimmed_text(detail::member(*records[i], "audio_fingerprint"));
        if (!fingerprint.empty()) by_fingerprint[std::move(fingerprint)].push_back(i);
    }
    std::vector<const std::pair<const std::string, std::vector<std::size_t>>*> shared;
    for (const auto& entry : by_fingerprint)
        if (entry.second.size() >= 2) shared.push_back(&entry);
    std::sort(shared.begin(), shared.end(), [](const auto* a, const auto* b) { return a->first < b->first; });

    Report report;
    report.title = message(lang, "fingerprint_duplicates");
    report.columns = {column(lang, "group", "Gruppe", "Group", 110),
                      column(lang, "fingerprint", "Fingerprint", "Fingerprint", 230),
                      column(lang, "title", "Titel", "Title", 260),
                      column(lang, "creator", "Urheber", "Creator", 160),
                      column(lang, "source", "Quelle", "Source", 140),
                      column(lang, "duration", "Dauer", "Duration", 80),
                      column(lang, "size", "MB", "MB", 80)};
    for (const auto* entry : shared) {
        const std::string& fingerprint = entry->first;
        for (const std::size_t i : entry->second) {
            const Json& record = *records[i];
            const RecordFields g(record);
            std::string label = trimmed_text(g[F::fingerprint_group]);
            if (label.empty()) label = utf8_substr(fingerprint, 0, 18);
            report.rows.push_back({std::move(label), fingerprint, value_text(g[F::title]), value_text(g[F::creator]),
                                   value_text(g[F::source]), display_value("duration", g[F::duration]),
                                   display_value("size_mb", g[F::size_mb])});
        }
    }
    return report;
}

Report fingerprint_cluster_report(const RecordList& records, const DeriveContext& ctx)
{
    const std::string& lang = ctx.lang;
    GroupsInOrder groups;
    std::vector<double> scores(records.size(), 0.0);
    for (std::size_t i = 0; i < records.size(); ++i) {
        if (!records[i]) continue;
        const RecordFields g(*records[i]);
        std::string key = trimmed_text(g[F::fingerprint_group]);
        if (key.empty()) key = trimmed_text(g[F::audio_fingerprint]);
        if (key.empty()) continue;
        scores[i] = scored(g, ctx).score;
        groups.add(std::move(key), i);
    }
    std::vector<const Group*> order;
    order.reserve(groups.groups().size());
    for (const Group& group : groups.groups()) order.push_back(&group);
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
            if (titles.size() < 4) titles.push_back(value_text(detail::member(*records[i], "title")));
        }
        const double mean = sum / static_cast<double>(group->members.size());
        report.rows.push_back({group->key, std::to_string(group->members.size()), detail::fixed(mean, 0), join(titles, "; ")});
    }
    return report;
}

std::vector<RecordList> duplicate_candidate_groups(const RecordList& records)
{
    GroupsInOrder groups;
    for (std::size_t i = 0; i < records.size(); ++i) {
        if (!records[i]) continue;
        const RecordFields g(*records[i]);
        std::string group = trimmed_text(g[F::fingerprint_group]);
        if (!group.empty()) groups.add("fp:" + group, i);
        std::string key = title_creator_key_of(g);
        if (!key.empty()) groups.add("tc:" + key, i);
    }
    // Identities of the records given back so far. A group that stays
    // below two fresh members holds nothing back: every analysed record
    // has a fingerprint group of its own, and its title twins must still
    // be found.
    std::unordered_set<std::string> handled;
    std::vector<std::string> identities(records.size());
    std::vector<RecordList> out;
    for (const Group& group : groups.groups()) {
        if (group.members.size() < 2) continue;
        std::vector<std::size_t> fresh;
        std::unordered_set<std::string> in_group;
        for (const std::size_t i : group.members) {
            if (identities[i].empty()) identities[i] = record_identity(*records[i]);
            // One identity counts once, here too.
            if (handled.count(identities[i]) || !in_group.insert(identities[i]).second) continue;
            fresh.push_back(i);
        }
        if (fresh.size() < 2) continue;
        RecordList members;
        members.reserve(fresh.size());
        for (const std::size_t i : fresh) {
            handled.insert(identities[i]);
            members.push_back(records[i]);
        }
        out.push_back(std::move(members));
    }
    return out;
}

double best_version_rank(const Json& record, const DeriveContext& ctx)
{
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
    const std::vector<RecordList> groups = duplicate_candidate_groups(records);
    for (std::size_t n = 0; n < groups.size(); ++n) {
        struct Ranked {
            RecordPtr record;
            double rank;
            std::string license;
        };
        std::vector<Ranked> ranked;
        ranked.reserve(groups[n].size());
        for (const RecordPtr& record : groups[n]) {
            const RecordFields g(*record);
            Scored s = scored(g, ctx);
            const double rank = rank_of(g, s);
            ranked.push_back({record, rank, std::move(s.license.label)});
        }
        std::stable_sort(ranked.begin(), ranked.end(), [](const Ranked& a, const Ranked& b) { return a.rank > b.rank; });
        for (std::size_t k = 0; k < ranked.size(); ++k) {
            const RecordFields g(*ranked[k].record);
            report.rows.push_back({std::to_string(n + 1),
                                   k == 0 ? pick(lang, "Behalten", "Keep")
                                          : pick(lang, "Archivieren/Loeschen pruefen", "Review archive/delete"),
                                   detail::fixed(ranked[k].rank, 1), ranked[k].license, value_text(g[F::title]),
                                   value_text(g[F::creator]), display_value("duration", g[F::duration]),
                                   display_value("size_mb", g[F::size_mb])});
        }
    }
    return report;
}

} // namespace vel
