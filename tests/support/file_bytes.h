// Raw byte access to files for tests that inspect or damage what a storage
// class wrote, behind its back; and the lines of a text file's contents.

#ifndef TULMORA_TESTS_SUPPORT_FILE_BYTES_H
#define TULMORA_TESTS_SUPPORT_FILE_BYTES_H

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// The whole file; empty when it cannot be read. Read in large pieces: a
// database file byte by byte costs a window test seconds in the sanitizer
// build.
inline std::vector<unsigned char> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<unsigned char> bytes;
  std::vector<char> piece(1 << 16);
  while (in) {
    in.read(piece.data(), static_cast<std::streamsize>(piece.size()));
    bytes.insert(bytes.end(), piece.data(), piece.data() + in.gcount());
  }
  return bytes;
}

// Up to n bytes from offset; fewer where the file ends first.
inline std::vector<unsigned char> ReadBytes(const std::string& path, std::int64_t offset,
                                            std::size_t n) {
  std::ifstream in(path, std::ios::binary);
  in.seekg(offset);
  std::vector<unsigned char> out(n);
  in.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(n));
  out.resize(static_cast<std::size_t>(in.gcount()));
  return out;
}

// Replaces the file's contents with bytes (creating it if needed).
inline void WriteAll(const std::string& path, const std::vector<unsigned char>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Overwrites bytes of an existing file in place at offset.
inline void WriteBytes(const std::string& path, std::int64_t offset,
                       const std::vector<unsigned char>& bytes) {
  std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
  f.seekp(offset);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The lines of text without their "\n" ends; a last line without one counts
// too.
inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n') {
      out.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  if (start < text.size()) out.push_back(text.substr(start));
  return out;
}

#endif  // TULMORA_TESTS_SUPPORT_FILE_BYTES_H
