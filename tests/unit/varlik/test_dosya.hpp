// Reads a file of the source tree for comparison with what the build embedded.
#pragma once

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

inline std::vector<uint8_t> kaynak_dosyasi(const std::string& yol) {
    std::ifstream f(std::string(PERLO_KAYNAK_DIZINI) + "/" + yol, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}
