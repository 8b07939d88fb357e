// music_library.html: one self-contained page. The records travel as JSON in
// a <script type="application/json"> block and a small inline script renders,
// filters and sorts them; every text reaches the page through textContent.
#include "writers/markup.h"
#include "writers/writers.h"

#include "core/columns.h"
#include "core/formats.h"
#include "core/record.h"
#include "core/text.h"

namespace gen {
namespace {

// The order of the values in a data row is the F table of the script below.
std::string quality_class(const std::string& label)
{
    // Both language forms of the label are accepted, so the dot gets its colour whichever language
    // the label was built in.
    if (label == "Gruen" || label == "Green")
        return "g";
    if (label == "Gelb" || label == "Yellow")
        return "y";
    // Red is the fallback: an empty or unknown label gives "r" too, so the dot always has one of
    // the three CSS classes defined in the page.
    return "r";
}

// A missing number becomes JSON null, not 0, and the script relies on the difference: null shows
// as an empty cell and sorts after the numbers in both directions, while a real 0 is shown and
// sorted as a value.
vel::Json number_or_null(std::optional<double> v) { return v ? vel::Json(*v) : vel::Json(nullptr); }

// Only the sequence )PAGE" ends this raw literal, so quotes and backslashes in the CSS and script
// reach the browser unchanged. The @...@ markers are filled in by render_html. At load the script
// runs buildHead, readHash and apply. After that a search, a filter or a header click changes
// state and calls apply, which filters rows, sorts the result into view and empties the table
// body; renderMore then adds 300 rows at a time. The Content-Security-Policy starts from 'none',
// so scripts, styles or data fetched from elsewhere would be blocked and have to be inline.
const char* PAGE = R"PAGE(<!DOCTYPE html>
<html lang="@LANG@">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<meta http-equiv="Content-Security-Policy" content="default-src 'none'; script-src 'unsafe-inline'; style-src 'unsafe-inline'; media-src * file: blob: data:; img-src data:">
<title>@TITLE@</title>
<style>
:root { color-scheme: light; }
body { font: 14px/1.35 "Segoe UI", system-ui, sans-serif; margin: 0; color: #111827; background: #f7f7f4; }
header { position: sticky; top: 0; background: #ece9d8; border-bottom: 1px solid #c9c5b0; padding: 8px 12px; z-index: 2; }
header h1 { font-size: 17px; margin: 0 0 6px 0; }
.bar { display: flex; flex-wrap: wrap; gap: 8px; align-items: center; }
#q { flex: 1 1 260px; padding: 5px 8px; font-size: 14px; }
select, button { font-size: 13px; padding: 4px 6px; }
#count { color: #374151; }
#now { color: #374151; font-style: italic; }
audio { height: 30px; }
table { border-collapse: collapse; width: 100%; background: #fff; }
th, td { border-bottom: 1px solid #e5e7eb; padding: 4px 6px; text-align: left; vertical-align: top; }
th { background: #f3f2ea; position: sticky; top: var(--head, 0px); cursor: pointer; user-select: none; white-space: nowrap; }
th.sorted-asc::after { content: " \25B2"; font-size: 10px; }
th.sorted-desc::after { content: " \25BC"; font-size: 10px; }
td.num { text-align: right; font-variant-numeric: tabular-nums; white-space: nowrap; }
td.attr { color: #4b5563; font-size: 12px; min-width: 15em; max-width: 340px; overflow-wrap: anywhere; }
td.creator { min-width: 8em; }
td.title { min-width: 9em; }
td.date { white-space: nowrap; }
tr.reject td { color: #9ca3af; }
tr.playing td { background: #fff7cc; }
.dot { display: inline-block; width: 12px; height: 12px; border-radius: 50%; border: 1px solid rgba(0,0,0,.25); vertical-align: middle; }
.g { background: #22c55e; } .y { background: #facc15; } .r { background: #ef4444; }
.mark { font-size: 15px; }
.play { width: 30px; }
.more { margin: 10px; }
.new { color: #b45309; font-size: 11px; margin-left: 4px; }
</style>
</head>
<body>
<header>
<h1>@TITLE@</h1>
<div class="bar">
<input id="q" type="search" autocomplete="off">
<select id="mark"></select>
<select id="lic"></select>
<span id="count"></span>
<audio id="player" controls preload="none"></audio>
<span id="now"></span>
</div>
</header>
<noscript><p>@NOSCRIPT@</p></noscript>
<table id="tracks"><thead><tr id="head"></tr></thead><tbody id="body"></tbody></table>
<div class="more"><button id="more" type="button"></button></div>
<script type="application/json" id="texts">@TEXTS@</script>
<script type="application/json" id="library">@DATA@</script>
<script>
"use strict";
(function () {
  var T = JSON.parse(document.getElementById("texts").textContent);
  var LIB = JSON.parse(document.getElementById("library").textContent);
  var F = {title: 0, creator: 1, duration: 2, score: 3, qlabel: 4, qreason: 5, qclass: 6, license: 7, severity: 8,
           lreason: 9, mark: 10, direction: 11, repeat: 12, source: 13, added: 14, audio: 15, page: 16, attribution: 17,
           search: 18, isnew: 19};
  var COLS = [
    {key: "play", label: "", field: -1},
    {key: "curation_status", field: F.mark, sort: "mark"},
    {key: "license_risk", field: F.severity, sort: "num"},
    {key: "quality_signal", field: F.score, sort: "num"},
    {key: "title", field: F.title, sort: "text"},
    {key: "creator", field: F.creator, sort: "text"},
    {key: "duration", field: F.duration, sort: "num", num: true},
    {key: "quality_score", field: F.score, sort: "num", num: true},
    {key: "music_direction", field: F.direction, sort: "text"},
    {key: "repeatability_score", field: F.repeat, sort: "num", num: true},
    {key: "source", field: F.source, sort: "text"},
    {key: "license", field: F.license, sort: "text"},
    {key: "added_at", field: F.added, sort: "text"},
    {key: "attribution", field: F.attribution, sort: "text"}
  ];
  var PAGE = 300;
  var rows = LIB.rows;
  var view = rows.slice();
  var shown = 0;
  var state = {q: "", mark: "all", lic: "all", sort: "", dir: "asc"};
  var collator = new Intl.Collator(undefined, {sensitivity: "base", numeric: true});
  var MARKS = {favorite: "\u2605", reject: "\u2715", neutral: "\u25CB"};
  var body = document.getElementById("body");
  var player = document.getElementById("player");
  var playingRow = null;

  function el(tag, cls, text) {
    var e = document.createElement(tag);
    if (cls) e.className = cls;
    if (text !== undefined && text !== null) e.textContent = String(text);
    return e;
  }
  // Long texts are cut for display (the whole text is in the tooltip): one
  // title of a megabyte without a space would otherwise stall the layout.
  var SHORT = 160, LONG = 600;
  function cut(text, n) {
    text = text === undefined || text === null ? "" : String(text);
    if (text.length <= n) return text;
    var c = text.charCodeAt(n - 1);
    return text.slice(0, c >= 0xD800 && c <= 0xDBFF ? n - 1 : n) + "\u2026";
  }
  function textEl(tag, cls, text, n) {
    var shown = cut(text, n), e = el(tag, cls, shown);
    if (shown !== (text || "")) e.title = String(text);
    return e;
  }
  function fmtDuration(s) {
    if (s === null || s === undefined) return "";
    var t = Math.round(s), h = Math.floor(t / 3600), m = Math.floor((t % 3600) / 60), sec = t % 60;
    var mm = h ? String(m).padStart(2, "0") : String(m);
    return (h ? h + ":" : "") + mm + ":" + String(sec).padStart(2, "0");
  }
  function fmt(v, d) { return v === null || v === undefined ? "" : Number(v).toFixed(d); }
  function safeLink(u) { return /^(https?:|file:)/i.test(u || ""); }

  function buildHead() {
    var head = document.getElementById("head");
    COLS.forEach(function (c) {
      var th = el("th", null, c.label !== undefined ? c.label : (T.columns[c.key] || c.key));
      th.dataset.key = c.key;
      if (c.sort) th.addEventListener("click", function () {
        if (state.sort === c.key) state.dir = state.dir === "asc" ? "desc" : "asc";
        else { state.sort = c.key; state.dir = c.num ? "desc" : "asc"; }
        apply(true);
      });
      head.appendChild(th);
    });
    var mark = document.getElementById("mark");
    [["all", T.mark_all], ["favorite", T.mark_favorite], ["reject", T.mark_reject], ["neutral", T.mark_neutral]].forEach(function (o) {
      var op = el("option", null, o[1]); op.value = o[0]; mark.appendChild(op);
    });
    var lic = document.getElementById("lic");
    [["all", T.lic_all], ["0", T.lic_safe], ["1", T.lic_attribution], ["2", T.lic_review]].forEach(function (o) {
      var op = el("option", null, o[1]); op.value = o[0]; lic.appendChild(op);
    });
  }

  function playRow(r, tr, btn) {
    if (playingRow === tr && !player.paused) { player.pause(); return; }
    if (playingRow !== tr) {
      if (playingRow) playingRow.classList.remove("playing");
      player.src = r[F.audio];
      playingRow = tr;
      tr.classList.add("playing");
      document.getElementById("now").textContent = cut(r[F.title], SHORT) + (r[F.creator] ? " \u2013 " + cut(r[F.creator], SHORT) : "");
    }
    player.play().catch(function (e) { document.getElementById("now").textContent = T.cannot_play + " " + e.message; });
  }

  function renderRow(r) {
    var tr = el("tr");
    tr.dataset.title = r[F.title];
    if (r[F.mark] === "reject") tr.className = "reject";
    var td = el("td");
    if (r[F.audio]) {
      var b = el("button", "play", "\u25B6");
      b.type = "button";
      b.title = T.play;
      b.addEventListener("click", function () { playRow(r, tr, b); });
      td.appendChild(b);
    }
    tr.appendChild(td);
    var m = el("td", "mark", MARKS[r[F.mark]] || MARKS.neutral);
    m.title = T["mark_" + r[F.mark]] || "";
    tr.appendChild(m);
    td = el("td"); var d = el("span", "dot " + ["g", "y", "r"][Math.min(2, Math.max(0, r[F.severity]))]);
    d.title = r[F.lreason]; td.appendChild(d); tr.appendChild(td);
    td = el("td"); d = el("span", "dot " + r[F.qclass]); d.title = r[F.qlabel] + ": " + r[F.qreason]; td.appendChild(d); tr.appendChild(td);
    td = el("td", "title");
    if (r[F.page] && safeLink(r[F.page])) {
      var a = textEl("a", null, r[F.title], SHORT); a.href = r[F.page]; a.target = "_blank"; a.rel = "noopener noreferrer"; td.appendChild(a);
    } else td.appendChild(textEl("span", null, r[F.title], SHORT));
    if (r[F.isnew]) td.appendChild(el("span", "new", T.is_new));
    tr.appendChild(td);
    tr.appendChild(textEl("td", "creator", r[F.creator], SHORT));
    tr.appendChild(el("td", "num", fmtDuration(r[F.duration])));
    tr.appendChild(el("td", "num", fmt(r[F.score], 0)));
    tr.appendChild(textEl("td", null, r[F.direction], SHORT));
    tr.appendChild(el("td", "num", fmt(r[F.repeat], 1)));
    tr.appendChild(textEl("td", null, r[F.source], SHORT));
    tr.appendChild(textEl("td", null, r[F.license], SHORT));
    var added = el("td", "date", (r[F.added] || "").slice(0, 10));
    added.title = r[F.added] || "";
    tr.appendChild(added);
    tr.appendChild(textEl("td", "attr", r[F.attribution], LONG));
    return tr;
  }

  function renderMore() {
    var frag = document.createDocumentFragment();
    var end = Math.min(view.length, shown + PAGE);
    for (var i = shown; i < end; i++) frag.appendChild(renderRow(view[i]));
    body.appendChild(frag);
    shown = end;
    var more = document.getElementById("more");
    more.style.display = shown < view.length ? "" : "none";
    more.textContent = T.show_more.replace("{count}", String(Math.min(PAGE, view.length - shown)));
    document.getElementById("count").textContent =
      T.visible.replace("{visible}", String(view.length)).replace("{total}", String(rows.length));
  }

  function compare(col) {
    var f = col.field, sign = state.dir === "desc" ? -1 : 1;
    if (col.sort === "num") return function (a, b) {
      var x = a[f], y = b[f];
      if (x === null || x === undefined) return (y === null || y === undefined) ? 0 : 1; // empty values last
      if (y === null || y === undefined) return -1;
      return sign * (x - y);
    };
    if (col.sort === "mark") {
      var order = {favorite: 0, neutral: 1, reject: 2};
      return function (a, b) { return sign * (order[a[f]] - order[b[f]]); };
    }
    return function (a, b) { return sign * collator.compare(a[f] || "", b[f] || ""); };
  }

  function writeHash() {
    var parts = [];
    if (state.q) parts.push("q=" + encodeURIComponent(state.q));
    if (state.mark !== "all") parts.push("mark=" + state.mark);
    if (state.lic !== "all") parts.push("lic=" + state.lic);
    if (state.sort) parts.push("sort=" + state.sort, "dir=" + state.dir);
    var h = parts.length ? "#" + parts.join("&") : "";
    if (location.hash !== h) history.replaceState(null, "", h || location.pathname + location.search);
  }

  function readHash() {
    var h = location.hash.replace(/^#/, "");
    var s = {q: "", mark: "all", lic: "all", sort: "", dir: "asc"};
    h.split("&").forEach(function (p) {
      var i = p.indexOf("="); if (i < 0) return;
      var k = p.slice(0, i), v;
      try { v = decodeURIComponent(p.slice(i + 1).replace(/\+/g, " ")); } catch (e) { return; }
      if (k in s) s[k] = v;
    });
    if (["all", "favorite", "reject", "neutral"].indexOf(s.mark) < 0) s.mark = "all";
    if (["all", "0", "1", "2"].indexOf(s.lic) < 0) s.lic = "all";
    if (!COLS.some(function (c) { return c.sort && c.key === s.sort; })) s.sort = "";
    if (s.dir !== "desc") s.dir = "asc";
    state = s;
    document.getElementById("q").value = s.q;
    document.getElementById("mark").value = s.mark;
    document.getElementById("lic").value = s.lic;
  }

  function apply(updateHash) {
    var terms = state.q.toLowerCase().split(/\s+/).filter(Boolean);
    view = rows.filter(function (r) {
      if (state.mark !== "all" && r[F.mark] !== state.mark) return false;
      if (state.lic !== "all" && String(Math.min(2, r[F.severity])) !== state.lic) return false;
      for (var i = 0; i < terms.length; i++) if (r[F.search].indexOf(terms[i]) < 0) return false;
      return true;
    });
    document.querySelectorAll("th").forEach(function (th) {
      th.classList.remove("sorted-asc", "sorted-desc");
      if (th.dataset.key === state.sort) th.classList.add("sorted-" + state.dir);
    });
    if (state.sort) {
      var col = COLS.filter(function (c) { return c.key === state.sort; })[0];
      var cmp = compare(col);
      // Stable: equal keys keep catalog order.
      var idx = view.map(function (r, i) { return [r, i]; });
      idx.sort(function (a, b) { return cmp(a[0], b[0]) || a[1] - b[1]; });
      view = idx.map(function (p) { return p[0]; });
    }
    body.textContent = "";
    shown = 0;
    renderMore();
    if (updateHash) writeHash();
  }

  buildHead();
  function placeHead() {
    document.documentElement.style.setProperty("--head", document.querySelector("header").offsetHeight + "px");
  }
  window.addEventListener("resize", placeHead);
  placeHead();
  var q = document.getElementById("q");
  q.placeholder = T.filter;
  var timer = null;
  q.addEventListener("input", function () {
    clearTimeout(timer);
    timer = setTimeout(function () { state.q = q.value; apply(true); }, 120);
  });
  document.getElementById("mark").addEventListener("change", function (e) { state.mark = e.target.value; apply(true); });
  document.getElementById("lic").addEventListener("change", function (e) { state.lic = e.target.value; apply(true); });
  document.getElementById("more").addEventListener("click", renderMore);
  window.addEventListener("hashchange", function () { readHash(); apply(false); });
  player.addEventListener("ended", function () { if (playingRow) playingRow.classList.remove("playing"); playingRow = null; });
  readHash();
  apply(false);
  document.body.dataset.ready = "1";
})();
</script>
</body>
</html>
)PAGE";

} // namespace

// Builds the page in three stages: the interface texts, one positional array per row, then the
// template with its markers replaced in a fixed order. Arrays spare the page twenty key names per
// track, but both sides must agree on the positions: a value added here also needs its index in F.
std::string render_html(const std::vector<ExportRow>& rows, const ExportContext& ctx)
{
    const std::string& lang = ctx.derive.lang;
    // Only "de" selects the German texts; any other code gets the English ones, while the page's
    // lang attribute still receives the code itself.
    const bool de = lang == "de";
    // The script reads these through T, so a key renamed here must change there too. The mark_
    // keys are also built at run time from the curation word of a row ("mark_" + "reject").
    // {visible}, {total} and {count} are filled in by the browser with a plain string replace,
    // which changes only the first occurrence, so each may appear just once in a text.
    vel::Json texts = {
        {"filter", de ? "Filter: Titel, Urheber, Lizenz, Stichworte ..." : "Filter: title, creator, licence, keywords ..."},
        {"mark_all", de ? "Alle Markierungen" : "All marks"},
        {"mark_favorite", de ? "Favoriten" : "Favourites"},
        {"mark_reject", de ? "Abgelehnt" : "Rejected"},
        {"mark_neutral", de ? "Neutral" : "Neutral"},
        {"lic_all", de ? "Alle Lizenzen" : "All licences"},
        {"lic_safe", de ? "Gruen - sicher" : "Green - safe"},
        {"lic_attribution", de ? "Gelb - Namensnennung" : "Yellow - attribution"},
        {"lic_review", de ? "Rot - pruefen" : "Red - review"},
        {"visible", de ? "{visible} von {total} Titeln" : "{visible} of {total} tracks"},
        {"show_more", de ? "{count} weitere zeigen" : "Show {count} more"},
        {"play", de ? "Abspielen / Pause" : "Play / pause"},
        {"cannot_play", de ? "Abspielen nicht moeglich:" : "Cannot play:"},
        {"is_new", de ? "Neu" : "New"},
    };
    // Header labels by column key. If one is missing, the script shows the bare key, such as
    // "added_at", and raises no error.
    vel::Json columns = vel::Json::object();
    // These keys must match the COLS table of the script, which alone decides the order on the
    // page. The key of the sorted column also goes into the address hash, for example
    // #sort=title&dir=asc, and readHash drops a sort key it does not find in COLS, so renaming one
    // makes saved addresses lose their sorting.
    for (const char* key : {"curation_status", "license_risk", "quality_signal", "title", "creator", "duration", "quality_score",
                            "music_direction", "repeatability_score", "source", "license", "added_at"})
        columns[key] = vel::column_label(key, lang);
    columns["duration"] = de ? "Dauer" : "Duration";
    columns["attribution"] = de ? "Namensnennung" : "Attribution";
    texts["columns"] = columns;

    vel::Json data_rows = vel::Json::array();
    // The order of rows is kept. It is the order on the page while no sort is set, and it also
    // breaks ties: the script compares positions when two keys are equal, so such rows stay in
    // this order even in a descending sort.
    for (const auto& row : rows) {
        const vel::Json& r = *row.record;
        vel::Json a = vel::Json::array();
        const std::string title = row.cell("title");
        // An empty title is replaced only for display and sorting; the search text below takes the
        // cell as it is. The script cuts titles longer than 160 UTF-16 units, one unit earlier if
        // the cut would split a surrogate pair, and puts the whole text in the tooltip, so nothing
        // needs shortening here.
        a.push_back(title.empty() ? std::string("Untitled") : title);
        a.push_back(row.cell("creator"));
        // Seconds, rounded and formatted in the browser: 245 shows as 4:05 and 3725.4 as 1:02:05.
        // Sorting uses the unrounded value.
        a.push_back(number_or_null(row.number("duration")));
        // A profile score wins over the stored quality_score. The test asks whether a value is
        // present, not whether it is non-zero, so a profile score of 0 is still used. Two columns
        // read this one value: the quality dot column only sorts by it, the score column prints it
        // without decimals, 72.6 as 73.
        a.push_back(number_or_null(row.profile_score ? row.profile_score : row.number("quality_score")));
        a.push_back(row.quality_label);
        a.push_back(row.quality_reason);
        // Derived from the same label the tooltip shows, so colour and words of the dot agree.
        a.push_back(quality_class(row.quality_label));
        a.push_back(row.cell("license"));
        // The script clamps this number to 0..2 to pick the green, yellow or red dot, and the
        // licence filter caps it at 2 as well. A severity of 3 would therefore be red and listed
        // with the 2s, yet come after them in an ascending sort, which uses the raw number.
        a.push_back(row.license_severity);
        a.push_back(row.license_reason);
        // Has to be favorite, neutral or reject: the script uses the word as the key for the
        // symbol, the tooltip, the filter and the sort rank, which runs favorite 0, neutral 1,
        // reject 2.
        a.push_back(row.curation);
        a.push_back(row.cell("music_direction"));
        a.push_back(number_or_null(row.number("repeatability_score")));
        a.push_back(row.cell("source"));
        // The whole value is sorted and kept as the tooltip, but the cell shows just its first 10
        // characters, which is the date part of a value that starts with YYYY-MM-DD.
        a.push_back(row.cell("added_at"));
        // An empty link leaves out the play button. Otherwise the script hands it to the single
        // audio element only when the button is clicked, so opening the page loads no audio.
        a.push_back(row.audio_href);
        // Becomes a link on the title only if it starts with http:, https: or file:, in upper or
        // lower case; with an empty or any other value the title is plain text.
        a.push_back(row.page_href);
        a.push_back(row.attribution);
        // What the filter box searches, lower-cased once here.
        a.push_back(vel::to_lower(title + " " + row.cell("creator") + " " + row.cell("source") + " " + row.cell("license") + " " +
                                  row.cell("music_direction") + " " + row.cell("keywords") + " " +
                                  row.cell("fingerprint_group") + " " + row.attribution));
        // Read from the record itself and reduced to true or false, which the script tests
        // directly to add the small label after the title. As the last value it has index 19; new
        // values belong behind it, since inserting one in the middle shifts the later indexes in
        // F.
        a.push_back(vel::json_truthy(vel::field(r, "is_new")));
        // The script splits the filter input at blanks and wants each term somewhere in the search
        // text, so "jazz piano" finds a row with jazz in its keywords and piano in its title, in
        // either order.
        data_rows.push_back(std::move(a));
    }
    vel::Json data = {{"generated", ctx.generated_at}, {"rows", std::move(data_rows)}};

    const std::string page_title = de ? "Velmora Musikbibliothek" : "Velmora music library";
    const std::string dumped_texts = texts.dump(-1, ' ', false, vel::Json::error_handler_t::replace);
    // As for the texts above, the replace handler turns an invalid UTF-8 sequence into U+FFFD. The
    // default handler would throw, and one broken byte in one title would abort the whole page.
    const std::string dumped_data = data.dump(-1, ' ', false, vel::Json::error_handler_t::replace);

    std::string page = PAGE;
    page = vel::replace_all(std::move(page), "@LANG@", lang);
    // The marker stands in the template twice, in the title element and in the heading, and both
    // are filled. With 3 rows the English text reads "Velmora music library (3)".
    page = vel::replace_all(std::move(page), "@TITLE@", vel::html_escape(page_title + " (" + std::to_string(rows.size()) + ")"));
    page = vel::replace_all(std::move(page), "@NOSCRIPT@",
                            vel::html_escape(de ? "Diese Seite braucht JavaScript." : "This page needs JavaScript."));
    // Data last: its text must not be searched for placeholders.
    page = vel::replace_all(std::move(page), "@TEXTS@", script_safe_json(dumped_texts));
    // This takes the first match, which is the marker itself as long as no text inserted earlier
    // contains it. The marker must stay in the template: without it find returns npos and replace
    // throws std::out_of_range.
    const std::size_t at = page.find("@DATA@");
    // 6 is the length of the marker. A single replace at a known position does not scan the
    // inserted records, so a track titled "@TITLE@" keeps its name. The escapes added by
    // script_safe_json are undone by JSON.parse in the browser.
    page.replace(at, 6, script_safe_json(dumped_data));
    return page;
}

} // namespace gen
