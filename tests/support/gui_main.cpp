#include "core/ffmpeg_tools.h"
#include "platform/process_list.h"

#include <QApplication>
#include <gtest/gtest.h>

#include <csignal>
#include <sys/types.h>

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // The real killer ends every ffplay of the user, which would hit other
    // test programs running in parallel. Tests only ever end their own children.
    vel::set_ffplay_killer([] {
        for (const auto& child : vel::live_children_named("ffplay"))
            ::kill(static_cast<pid_t>(child.pid), SIGKILL);
    });
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
