// Draws the car screen's image assets into an application's assets folder.
// Usage: quorvi_carplay_assets <Assets folder>
#include <iostream>
#include <string>

#include "media/tools/CarPlayAssetArt.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: quorvi_carplay_assets <Assets folder>\n";
    return 2;
  }
  std::string message;
  if (!carplay_assets::writeAssets(argv[1], {2, 3}, message)) {
    std::cerr << "quorvi_carplay_assets: " << message << "\n";
    return 1;
  }
  return 0;
}
