// The files of the html site that are not its pages: its mark, and what a site of the earlier
// kind (one run's pages, no archive) holds, so that it can be told and replaced.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace exporter {

inline constexpr std::string_view INDEX_PAGE = "index.html";
inline constexpr std::string_view STYLESHEET = "style.css";
// Marks a directory as a site of ours, so that a later run may replace it.
inline constexpr std::string_view SITE_MARK = ".pakview-export-html";

// A file created afresh in a directory (never over an existing entry, never through a link).
// Every call throws std::system_error, its what() naming the file, when the system refuses.
class site_file {
  public:
    site_file(int directory_fd, std::string name); // creates the file, mode 0644
    ~site_file();                                  // closes without a word; call close() first
    site_file(const site_file&) = delete;
    site_file& operator=(const site_file&) = delete;

    // The bytes not yet written: append to it, then call written().
    std::string& buffer() { return buffer_; }
    // Writes the buffer out once it holds enough to be worth a system call.
    void written();
    // Writes the rest and closes the file.
    void close();

  private:
    int fd_;
    std::string name_;
    std::string buffer_;
    void write_out();
};

// Writes `contents` as the new file `name` in `directory_fd`; throws std::system_error.
void write_site_file(int directory_fd, const std::string& name, std::string_view contents);

// Writes the mark that tells a later run the directory is a site of ours; throws
// std::system_error.
void write_html_site_mark(int directory_fd);
// True when the directory `directory_fd` holds our mark (a regular file with our contents).
bool is_html_site(int directory_fd);

// True when a site of the earlier kind may have written a file of this name: the index, the
// stylesheet, the mark or a conference page ("p3-c4001.html", "p3-c-2.html", "p3-none.html").
bool is_site_file_name(std::string_view name);
// Looks for an entry of the directory `directory_fd` that no site wrote (another name, or one
// of a site's names that is not a regular file). Returns false when it cannot read the
// directory (errno set); else true, with the entry's name in `foreign`, "" when there is none.
bool find_foreign_entry(int directory_fd, std::string& foreign);
// Removes the site of the earlier kind at `path`: the files such a site writes, then the directory
// when nothing else is in it. Anything else stays where it is, and then it returns false.
bool remove_site(const std::string& path);

} // namespace exporter
