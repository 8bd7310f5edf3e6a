#include "platform/IniFile.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <future>
#include <string>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

namespace fs = std::filesystem;

// A fresh directory under the system's temporary directory, removed with its contents at the end.
class TempDir {
public:
    TempDir() {
        std::random_device random;
        for (int attempt = 0; attempt < 100; ++attempt) {
            m_path = fs::temp_directory_path() / ("velkor-ini-" + std::to_string(random()));
            if (fs::create_directory(m_path)) {
                return;
            }
        }
        throw std::runtime_error("no temporary directory could be made");
    }
    ~TempDir() {
        std::error_code ignored;
        fs::remove_all(m_path, ignored);
    }
    std::string write(const std::string& p_name, const std::string& p_text) const {
        const fs::path file = m_path / p_name;
        std::ofstream(file, std::ios::binary) << p_text;
        return file.string();
    }
    const fs::path& path() const { return m_path; }

private:
    fs::path m_path;
};

TEST(IniFile, ReadsValuesByTheRulesTheConfigurationNeeds) {
    const platform::IniFile file = platform::IniFile::fromText("top=no section\r\n"
                                                               "[Vendor]\r\n"
                                                               "  Name  =  Velkor COM cable \t\r\n"
                                                               "; Name=commented out\n"
                                                               "# Other=commented out\n"
                                                               "Other=a=b ; not a comment\n"
                                                               "Empty=\n"
                                                               "no equals sign\n"
                                                               "Name=second value is ignored\n"
                                                               "[ device One ]\n"
                                                               "deviceid=7\n"
                                                               "[broken\n"
                                                               "Lost=1\n"
                                                               "[VENDOR]\n"
                                                               "Late=merged");
    struct Case {
        const char* section;
        const char* key;
        const char* expected;
    };
    const Case cases[] = {
        {"Vendor", "Name", "Velkor COM cable"},
        {"vendor", "NAME", "Velkor COM cable"},
        {"Vendor", "Other", "a=b ; not a comment"},
        {"Vendor", "Empty", ""},
        {"Vendor", "Missing", ""},
        {"Vendor", "top", ""},
        {"Vendor", "; Name", ""},
        {"Vendor", "Late", "merged"},
        {"DEVICE ONE", "DeviceID", "7"},
        {"broken", "Lost", ""},
        {"Nowhere", "Name", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(file.value(c.section, c.key), c.expected) << c.section << "/" << c.key;
    }
}

TEST(IniFile, CutsValuesTo79Characters) {
    const std::string hundred(100, 'x');
    const std::string exact(79, 'y');
    const platform::IniFile file = platform::IniFile::fromText("[s]\nlong=" + hundred + "\nexact=" + exact +
                                                               "\npadded=   " + exact + "   \n");
    EXPECT_EQ(file.value("s", "long"), std::string(79, 'x'));
    EXPECT_EQ(file.value("s", "exact"), exact);
    EXPECT_EQ(file.value("s", "padded"), exact);
}

TEST(IniFile, LoadsAFileAndTreatsWhatCannotBeReadAsEmpty) {
    const TempDir dir;
    const platform::IniFile good = platform::IniFile::load(dir.write("good.ini", "[A]\nk=v\n"));
    EXPECT_TRUE(good.isLoaded());
    EXPECT_EQ(good.value("a", "K"), "v");

    struct Case {
        const char* name;
        std::string path;
    };
    const std::string tooLarge = dir.write(
        "large.ini",
        "[A]\nk=v\n" + std::string(static_cast<std::size_t>(platform::IniFile::MAX_FILE_SIZE), 'z'));
    const Case unreadable[] = {
        {"missing file", (dir.path() / "absent.ini").string()},
        {"directory", dir.path().string()},
#ifdef _WIN32
        {"character device", "NUL"},
#else
        {"character device", "/dev/zero"},
#endif
        {"larger than the cap", tooLarge},
    };
    for (const Case& c : unreadable) {
        const platform::IniFile file = platform::IniFile::load(c.path);
        EXPECT_FALSE(file.isLoaded()) << c.name;
        EXPECT_EQ(file.value("A", "k"), "") << c.name;
    }
}

TEST(IniFile, BinaryAndLongLinedFilesLoadWithoutHarm) {
    const TempDir dir;
    std::string binary = "[A]\nk=v\n";
    for (int i = 0; i < 70000; ++i) {
        binary += static_cast<char>((i * 131) % 256);
    }
    binary += "\n[B]\nk=after binary\n";
    const platform::IniFile mixed = platform::IniFile::load(dir.write("binary.ini", binary));
    EXPECT_TRUE(mixed.isLoaded());
    EXPECT_EQ(mixed.value("A", "k"), "v");
    EXPECT_EQ(mixed.value("B", "k"), "after binary");

    const std::string longLine = "[A]\nk=" + std::string(3u * 1024u * 1024u, 'q') + "\nj=2\n";
    const platform::IniFile wide = platform::IniFile::load(dir.write("long.ini", longLine));
    EXPECT_TRUE(wide.isLoaded());
    EXPECT_EQ(wide.value("A", "k"), std::string(79, 'q'));
    EXPECT_EQ(wide.value("A", "j"), "2");
}

#ifndef _WIN32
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
#endif

// Sets (or, with nullptr, removes) a variable of the process environment, where the library reads it.
void setVariable(const char* p_name, const char* p_value) {
#ifdef _WIN32
    SetEnvironmentVariableA(p_name, p_value);
#else
    if (p_value == nullptr) {
        unsetenv(p_name);
    } else {
        setenv(p_name, p_value, 1);
    }
#endif
}

TEST(IniFile, ConfigurationPathFollowsTheEnvironment) {
    const char* saved = std::getenv("VELKORRP_CONFIG_DIR");
    const std::string restore = saved != nullptr ? saved : "";
#ifdef _WIN32
    // The file lies in the Windows directory unless the variable names another folder.
    char windows[MAX_PATH] = {};
    ASSERT_GT(GetWindowsDirectoryA(windows, MAX_PATH), 0u);
    const std::string systemPlace = std::string(windows) + "\\VelkorRP.ini";
    const std::pair<const char*, std::string> cases[] = {
        {"C:\\Velkor\\etc", "C:\\Velkor\\etc\\VelkorRP.ini"},
        {"C:\\Velkor\\etc\\", "C:\\Velkor\\etc\\VelkorRP.ini"},
        {"Z:/opt/velkor/", "Z:/opt/velkor/VelkorRP.ini"},
        {"", systemPlace},
        {nullptr, systemPlace},
    };
#else
    const std::pair<const char*, std::string> cases[] = {
        {"/opt/velkor/etc", "/opt/velkor/etc/VelkorRP.ini"},
        {"/opt/velkor/etc/", "/opt/velkor/etc/VelkorRP.ini"},
        {"", "/etc/VelkorRP.ini"},
        {nullptr, "/etc/VelkorRP.ini"},
    };
#endif
    for (const auto& [directory, path] : cases) {
        setVariable("VELKORRP_CONFIG_DIR", directory);
        EXPECT_EQ(platform::IniFile::configurationPath("VelkorRP.ini"), path) << (directory ? directory : "unset");
    }
    setVariable("VELKORRP_CONFIG_DIR", saved != nullptr ? restore.c_str() : nullptr);
}

} // namespace
