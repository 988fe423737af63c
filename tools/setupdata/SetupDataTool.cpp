// setupdata: builds the setup data image of a board from its variable list.
//   setupdata <board variable list> <output image>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>

#include "tools/setupdata/SetupDataLayout.h"

int main(int argc, char** argv) {
  if (argc != 3 || std::string(argv[1]) == "--help") {
    std::cerr << "usage: setupdata <board variable list> <output image>\n"
                 "Builds the setup data image (header, screen record, root page, variable list and\n"
                 "empty form tables) that the driver's firmware file carries.\n";
    return argc == 2 ? 0 : 2;
  }
  std::ifstream in(argv[1]);
  if (!in) {
    std::cerr << "setupdata: cannot read " << argv[1] << "\n";
    return 1;
  }
  std::stringstream text;
  text << in.rdbuf();
  setupdata::ImageSource source;
  std::string error;
  if (!setupdata::ReadBoardSource(text.str(), &source, &error)) {
    std::cerr << "setupdata: " << argv[1] << ": " << error << "\n";
    return 1;
  }
  std::vector<uint8_t> image = setupdata::BuildImage(source, &error);
  if (image.empty()) {
    std::cerr << "setupdata: " << argv[1] << ": " << error << "\n";
    return 1;
  }
  std::ofstream out(argv[2], std::ios::binary);
  out.write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));
  if (!out) {
    std::cerr << "setupdata: cannot write " << argv[2] << "\n";
    return 1;
  }
  return 0;
}
