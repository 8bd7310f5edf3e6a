// What reading the configuration file must withstand on a POSIX system.
#include "platform/IniFile.h"

#include "TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using testsupport::TempDir;

// A configuration path that turns into a pipe between the look at it and the open must not leave the
// load waiting for a writer that never comes (a library that hangs while it loads hangs its host).
// The path is a link flipped between a file and a pipe as fast as it goes, while another thread
// loads it over and over; every load must come back.
TEST(IniFile, APathThatBecomesAPipeIsNeverOpenedToWaitForAWriter) {
    const TempDir dir;
    const std::string file = dir.write("file.ini", "[A]\nk=v\n");
    const std::string pipe = (dir.path() / "pipe").string();
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    const std::string path = (dir.path() / "VelkorRP.ini").string();
    const std::string next = path + ".next";
    const auto pointTo = [&](const std::string& p_target) {
        ::unlink(next.c_str());
        return ::symlink(p_target.c_str(), next.c_str()) == 0 && ::rename(next.c_str(), path.c_str()) == 0;
    };
    ASSERT_TRUE(pointTo(file));

    std::atomic<bool> stop{false};
    std::atomic<int> loads{0};
    std::thread flipper([&] {
        for (bool toPipe = true; !stop.load(); toPipe = !toPipe) {
            pointTo(toPipe ? pipe : file);
        }
    });
    auto loader = std::async(std::launch::async, [&] {
        while (!stop.load()) {
            const platform::IniFile loaded = platform::IniFile::load(path);
            EXPECT_TRUE(!loaded.isLoaded() || loaded.value("A", "k") == "v");
            ++loads;
        }
    });
    // Both run for a while (the length of the race, not a wait for a result).
    std::this_thread::sleep_for(std::chrono::seconds(2));
    stop = true;
    flipper.join();
    const bool returned = loader.wait_for(std::chrono::seconds(2)) == std::future_status::ready;
    if (!returned) {
        // A load waits in the pipe's open: a writer that comes and goes lets it go.
        ::close(::open(pipe.c_str(), O_RDWR | O_NONBLOCK));
    }
    loader.get();
    EXPECT_TRUE(returned) << "a load waited in the open of a pipe, after " << loads.load() << " loads";
    EXPECT_GT(loads.load(), 100) << "the race ran too briefly to show anything";
}

} // namespace
