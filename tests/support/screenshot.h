// Pictures of windows for a person to look at. Window tests make them only
// when TULMORA_SCREENSHOTS names a folder; they never go into the
// repository. A picture is the X server's own image of the screen
// (ImageMagick's import), so it shows what is on the screen now, cut to a
// window's rectangle or whole.
//
//   const char* folder = test_screenshot::Folder();
//   if (folder == nullptr) GTEST_SKIP() << "TULMORA_SCREENSHOTS is not set";
//   EXPECT_TRUE(test_screenshot::Save(test_screenshot::PathOf("dialog.png"),
//                                     dialog->GetScreenRect()));
#ifndef TULMORA_TESTS_SUPPORT_SCREENSHOT_H
#define TULMORA_TESTS_SUPPORT_SCREENSHOT_H

#include <wx/gdicmn.h>

#include <cstdlib>
#include <string>

namespace test_screenshot {

// The folder named by TULMORA_SCREENSHOTS, or null when no pictures are
// wanted.
inline const char* Folder() { return std::getenv("TULMORA_SCREENSHOTS"); }

// The path of the picture name in that folder (which must be named).
inline std::string PathOf(const std::string& name) {
  const char* folder = Folder();
  return std::string(folder != nullptr ? folder : ".") + "/" + name;
}

// The command that saves the screen as path (a PNG by its extension), cut
// to area unless area is empty.
inline std::string Command(const std::string& path, const wxRect& area = wxRect()) {
  std::string command = "import -window root ";
  if (!area.IsEmpty()) {
    command += "-crop " + std::to_string(area.width) + "x" + std::to_string(area.height) + "+" +
               std::to_string(area.x) + "+" + std::to_string(area.y) + " +repage ";
  }
  return command + "'" + path + "'";
}

// Saves the screen (cut to area unless it is empty) as path; true when the
// picture was written.
inline bool Save(const std::string& path, const wxRect& area = wxRect()) {
  return std::system(Command(path, area).c_str()) == 0;
}

}  // namespace test_screenshot

#endif  // TULMORA_TESTS_SUPPORT_SCREENSHOT_H
