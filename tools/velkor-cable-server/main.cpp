// velkor-cable-server: owns one port's cable and serves it to the RP1210 library of every host
// process of this user (see CableServer.h). The library starts it from its own folder on the first
// connect to a shared device on that port that no server holds:
//
//   velkor-cable-server --channel cable-HASH --ready-fd N
//
// in the user's channel folder FOLDER (platform/LocalChannel.h) the server listens on
// FOLDER/cable-HASH.sock (Windows: the pipe of that name), holding FOLDER/cable-HASH.server for its whole life so that one server at a
// time listens there, reports readiness on descriptor N, and ends IDLE_SECONDS after its last client
// left. It reads the configuration the library reads (VELKORRP_CONFIG_DIR, inherited).
#include "CableServer.h"

#include "adapter/api/Library.h"
#include "adapter/pipeline/DebugLog.h"
#include "adapter/pipeline/TimeBase.h"
#include "platform/Clock.h"
#include "platform/LocalChannel.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

constexpr std::chrono::seconds IDLE_SECONDS{3};

int usage() {
    std::fputs("usage: velkor-cable-server --channel NAME [--ready-fd N]\n"
               "(started by libVelkorRP for a device with Shared=Yes)\n",
               stderr);
    return 2;
}

} // namespace

int main(int p_count, char** p_arguments) {
    std::string channel;
    std::string ready;
    for (int i = 1; i + 1 < p_count; i += 2) {
        const std::string option = p_arguments[i];
        std::string* value = option == "--channel" ? &channel : option == "--ready-fd" ? &ready : nullptr;
        if (value == nullptr) {
            return usage();
        }
        *value = p_arguments[i + 1];
    }
    if (channel.empty() || p_count % 2 == 0) {
        return usage();
    }
    // A name of the library's making, only in the user's own folder.
    std::string reason;
    const std::optional<std::string> folder = platform::localChannelFolder(reason);
    const bool named = channel.size() <= 64 && std::all_of(channel.begin(), channel.end(), [](char p_c) {
                           return (p_c >= 'a' && p_c <= 'z') || (p_c >= '0' && p_c <= '9') || p_c == '-';
                       });
    if (!folder || !named) {
        std::fprintf(stderr, "velkor-cable-server: no channel %s in the channel folder %s\n", channel.c_str(),
                     folder ? folder->c_str() : reason.c_str());
        return 1;
    }
    channel = *folder + "/" + channel;
    velkorrp::ClientTable::FailureReport failure;
    std::unique_ptr<const velkorrp::VendorInformation> configuration = velkorrp::loadConfiguration(failure);
    if (configuration == nullptr) {
        std::fprintf(stderr, "velkor-cable-server: %s\n", failure.text.c_str());
        return 1;
    }
    // One server a channel: a server still ending lets go of the lock as it ends.
    const std::unique_ptr<platform::FileLock> only = platform::FileLock::acquire(channel + ".server");
    if (only == nullptr) {
        return 1;
    }
    std::unique_ptr<platform::LocalListener> listener = platform::LocalListener::listen(channel + ".sock");
    if (listener == nullptr) {
        std::fprintf(stderr, "velkor-cable-server: cannot listen on %s.sock\n", channel.c_str());
        return 1;
    }
    // The cable's events of a shared device are the server's: its log goes beside the library's.
    velkorrp::startDebugLog(configuration->debug(), ".server", "the cable server");
    velkorrp::g_timeBase = platform::tickCount();
    {
        velkorrp::ClientTable table(std::move(configuration));
        velkorserver::CableServer server(table, *listener, IDLE_SECONDS);
        if (!ready.empty()) {
            platform::reportReady(ready);
        }
        server.run();
        // The listener goes first: a connect from now on finds no one and starts a new server.
        listener.reset();
    }
    velkorrp::g_debugLog.stop();
    return 0;
}
