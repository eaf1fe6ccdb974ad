// spc: the parameter store from the shell, as the board's scripts use it.
//   spc get NAME | spc set NAME VALUE | spc del NAME (the name and everything below it)
#include <cstdio>
#include <string>
#include <vector>

#include "spc/SpcLib.h"

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    cSpcLib spc(77);
    if (args.size() == 2 && args[0] == "get") {
        std::string value;
        if (spc.getPar(args[1], value) != 0)
            return 1;
        value += '\n';
        return std::fwrite(value.data(), 1, value.size(), stdout) == value.size() ? 0 : 1;
    }
    if (args.size() == 3 && args[0] == "set")
        return spc.setPar(args[1], args[2]) == 0 ? 0 : 1;
    if (args.size() == 2 && args[0] == "del") {
        std::vector<std::string> below;
        if (spc.getList(args[1], 0) == 0) {
            char name[cSpcLib::kBufferSize];
            while (spc.getNext(name, 0) == 0)
                below.push_back(name);
        }
        for (const std::string& key : below)
            spc.delPar(key);
        spc.delPar(args[1]);
        return 0;
    }
    std::fprintf(stderr, "usage: spc get NAME | spc set NAME VALUE | spc del NAME\n");
    return 2;
}
