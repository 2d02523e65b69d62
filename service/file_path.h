// FilePath: the user's own files in Documents (attachments, received files) and their clean-up by
// age. DealTime: the localized date texts of messages, calls and payments.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// Any thread.
class FilePath {
 public:
  // The user files of Documents, in directory order (see the rules in file_path.cpp).
  static std::vector<std::string> FileArray();
  // Deletes the listed files older than 30 days, or older than 1 s with |all|. Answers YES.
  static bool removeOldFiles(bool all);
  // Whether |name| is a user file by its name alone.
  static bool isUserFileName(const std::string& name);
  // The age of a file in seconds (nothing when it cannot be read). The default reads the
  // creation time (the change time where the file system keeps none) against the clock; tests
  // set their own.
  using FileAge = std::function<std::optional<double>(const std::filesystem::path&)>;
  static void setFileAgeForTesting(FileAge age);
  // The age of |path| as removeOldFiles reads it.
  static std::optional<double> ageOf(const std::filesystem::path& path);
};

class DealTime {
 public:
  // The device locale's text of |seconds| since 1970: type 0 the short time, type 1 a short date
  // and the time, any other a medium date and the time.
  static std::string getLocalizedDate(double seconds, int type);
};
