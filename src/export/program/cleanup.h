// What an interrupted run must remove: the jobs' private temporary directories and the
// temporary files and directories of the output. Entries come and go under one lock, which the
// interrupt takes for good, so that nothing is created after the clean-up and nothing is
// removed twice.
#pragma once

#include "../formats/cleanup_files.h"

#include <map>
#include <mutex>
#include <set>
#include <string>

namespace exporter {

class cleanup_registry final : public cleanup_files {
  public:
    bool create_directory(std::string& pattern) override;
    bool remove_directory(const std::string& path) override;
    int place_directory(const std::string& path, const std::string& destination, check replaceable,
                        remover remove_replaced) override;
    int create_file(std::string& pattern) override;
    int rename_file(const std::string& path, const std::string& destination) override;
    void remove_file(const std::string& path) override;

    // Removes everything registered and keeps the lock for good: every later call waits
    // forever. Only for a process that is about to end.
    void remove_all_and_hold();

  private:
    std::mutex mutex_;
    std::map<std::string, remover> directories_;
    std::set<std::string> files_;
};

} // namespace exporter
