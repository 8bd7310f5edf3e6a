// A host process for the cable server's tests: loads the library named by its argument and runs the
// calls the test writes on its standard input, one a line, answering each with one line:
//   connect PROTOCOL         -> the client id or code
//   command NUMBER HEX|-     -> the code, then the data as the call left it
//   send HEX                 -> the code of a blocking send
//   read                     -> the count of a blocking read (errors negated), then the bytes read
//   status BLOCK             -> the code, located and answering (1 or 0), clients of the hardware status
//   lasterror CODE           -> the sub-error and the sentence of RP1210_GetLastErrorMsg
//   disconnect               -> the code
// It ends at the end of its input.
#include "Rp1210Library.h"
#include "VelkorRP.h"


#include <cstdio>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::vector<char> fromHex(const std::string& p_text) {
    std::vector<char> bytes;
    for (std::size_t i = 0; i + 1 < p_text.size(); i += 2) {
        bytes.push_back(static_cast<char>(std::stoi(p_text.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

std::string toHex(const char* p_bytes, int p_count) {
    std::string text;
    char digits[3];
    for (int i = 0; i < p_count; ++i) {
        std::snprintf(digits, sizeof digits, "%02X", static_cast<unsigned char>(p_bytes[i]));
        text += digits;
    }
    return text;
}

} // namespace

int main(int p_count, char** p_arguments) {
    if (p_count != 2) {
        std::cerr << "usage: shared_host LIBRARY\n";
        return 2;
    }
    std::unique_ptr<rphost::Library> library;
    try {
        library = std::make_unique<rphost::Library>(p_arguments[1], rphost::LaterFunctions::Required);
    } catch (const rphost::LoadFailure& p_failure) {
        std::cerr << p_failure.what() << "\n";
        return 2;
    }
    const auto connect = library->clientConnect;
    const auto disconnect = library->clientDisconnect;
    const auto send = library->sendMessage;
    const auto read = library->readMessage;
    const auto command = library->sendCommand;
    const auto status = library->getHardwareStatus;
    const auto lastError = library->getLastErrorMsg;
    short client = -1;
    for (std::string line; std::getline(std::cin, line);) {
        std::istringstream words(line);
        std::string call;
        words >> call;
        if (call == "connect") {
            std::string protocol;
            words >> protocol;
            client = connect(nullptr, 1, protocol.c_str(), 0, 0, 0);
            std::cout << client << std::endl;
        } else if (call == "command") {
            int number = 0;
            std::string hex;
            words >> number >> hex;
            std::vector<char> data = fromHex(hex == "-" ? "" : hex);
            const short result = command(static_cast<short>(number), client, data.empty() ? nullptr : data.data(),
                                         static_cast<short>(data.size()));
            std::cout << result << " " << toHex(data.data(), static_cast<int>(data.size())) << std::endl;
        } else if (call == "send") {
            std::string hex;
            words >> hex;
            std::vector<char> data = fromHex(hex);
            std::cout << send(client, data.data(), static_cast<short>(data.size()), 0, 1) << std::endl;
        } else if (call == "read") {
            char buffer[2048];
            int size = 0;
            if (!(words >> size) || size < 0 || size > static_cast<int>(sizeof buffer)) {
                size = sizeof buffer;
            }
            const short result = read(client, buffer, static_cast<short>(size), 1);
            std::cout << result << " " << (result > 0 ? toHex(buffer, result) : "") << std::endl;
        } else if (call == "status") {
            int block = 0;
            words >> block;
            char info[18] = {};
            const short result = status(client, info, sizeof info, static_cast<short>(block));
            std::cout << result << " " << (info[0] != 0 ? 1 : 0) << " " << static_cast<int>(info[1]) << std::endl;
        } else if (call == "lasterror") {
            int code = 0;
            words >> code;
            char text[80] = {};
            int detail = 0;
            lastError(static_cast<short>(code), &detail, text, client);
            std::cout << detail << " " << text << std::endl;
        } else if (call == "disconnect") {
            std::cout << disconnect(client) << std::endl;
        } else {
            std::cout << "unknown " << call << std::endl;
        }
    }
    library.reset(); // unloading disconnects what is left
    return 0;
}
