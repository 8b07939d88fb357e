#pragma once
// The main window with the search feature and a scripted generator: every
// run_builder request is kept, and the test decides when it starts (its
// arguments are taken then), what it adds to the catalog, and how it ends.

#include "frame_fixture.h"

#include "app/app_context.h"
#include "core/search_queue.h"
#include "library/library.h"
#include "search/search_feature.h"

#include <deque>
#include <string>
#include <vector>

namespace vel::test {

inline Json numbered_record(const std::string& prefix, int n, bool is_new = false)
{
    Json record = make_record(prefix + "-" + std::to_string(n), prefix + " " + std::to_string(n), "Band");
    if (is_new)
        record["is_new"] = true;
    return record;
}

inline Json numbered_catalog(int count, const std::string& prefix = "known", bool is_new = false)
{
    std::vector<Json> records;
    for (int i = 1; i <= count; ++i)
        records.push_back(numbered_record(prefix, i, is_new));
    return catalog_of(records);
}

inline QStringList qlist(std::initializer_list<const char*> texts)
{
    QStringList list;
    for (const char* text : texts)
        list << QString::fromUtf8(text);
    return list;
}

class SearchTest : public FrameTest {
protected:
    MusicLibraryApp& start_search(const Json& catalog = small_catalog(), const std::string& language = "de")
    {
        make_root(dir / "root", catalog, language);
        MusicLibraryApp& app = start();
        app.library().writer().set_gather_delay(5);
        app.ctx().set_builder_runner(
            AppContext::BuilderRequestRunner([this](AppContext::BuilderRequest request) { requests.push_back(std::move(request)); }));
        return app;
    }

    SearchFeature& feature() const
    {
        SearchFeature* found = search_feature(main_window->ctx());
        EXPECT_NE(found, nullptr);
        return *found;
    }
    AppContext& ctx() const { return main_window->ctx(); }

    // Requests that are searches (not the rebuilds catalog writes ask for).
    std::vector<std::size_t> searches() const
    {
        std::vector<std::size_t> found;
        for (std::size_t i = 0; i < requests.size(); ++i)
            if (requests[i].args_at_start)
                found.push_back(i);
        return found;
    }

    // Starts request `index` as the runner would: its arguments now.
    std::vector<std::string> begin(std::size_t index)
    {
        AppContext::BuilderRequest& request = requests.at(index);
        return request.args_at_start ? request.args_at_start() : request.args;
    }

    // What the generator wrote: `count` more records in the catalog, loaded.
    void add_records(int count, const std::string& prefix)
    {
        Json catalog = *read_json_file(paths().catalog);
        const int start = static_cast<int>(catalog["records"].size());
        for (int i = 1; i <= count; ++i)
            catalog["records"].push_back(numbered_record(prefix, start + i, true));
        catalog["tracks"] = catalog["records"].size();
        write_text_file(paths().catalog, dump_json(catalog));
        ctx().run_operation("load_records");
    }

    // Ends request `index` (a time limit first when asked).
    void finish(std::size_t index, bool ok, bool timed_out = false)
    {
        AppContext::BuilderRequest request = requests.at(index);
        if (timed_out && request.on_time_limit)
            request.on_time_limit();
        if (request.on_done)
            request.on_done(ok);
    }

    // The value after `flag` in `args`.
    static std::string arg_after(const std::vector<std::string>& args, const std::string& flag)
    {
        for (std::size_t i = 0; i + 1 < args.size(); ++i)
            if (args[i] == flag)
                return args[i + 1];
        return {};
    }
    static bool has_arg(const std::vector<std::string>& args, const std::string& flag)
    {
        return std::find(args.begin(), args.end(), flag) != args.end();
    }

    // Posted events and deferred deletes (closed windows) done.
    static void settle()
    {
        QApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QApplication::processEvents();
    }

    Json queue_file() const
    {
        const auto items = read_json_file(paths().search_queue);
        return items ? *items : Json::array();
    }

    std::deque<AppContext::BuilderRequest> requests;
};

} // namespace vel::test
