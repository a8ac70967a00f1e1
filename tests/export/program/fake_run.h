// Stand-ins for the unpacker, the reader and the writers, and a way to run the whole program
// with them in a child process, as a user runs it: its own standard output and error, its own
// TMPDIR and current directory, signals from outside.
#pragma once

#include "export/formats/byte_format.h"
#include "export/program/export_run.h"
#include "files.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// A stand-in packet file is a few settings, one a line, that the stand-in unpacker copies into
// the work directory as PACKET and the stand-in reader follows.
struct fake_packet {
    int messages = 1;
    size_t size = 10;         // bytes of text in each message
    int pause_us = 0;         // the reader waits this long before each message
    long damaged_at = -1;     // the packet is damaged at this offset, after its messages
    std::string unreadable;   // the reader throws read_error with this line
    std::string unpack_fails; // the unpacker fails with this line
    bool hold = false;        // the unpacker waits until the archivers are stopped
};

inline std::string describe(const fake_packet& p) {
    std::ostringstream out;
    out << "messages " << p.messages << "\nsize " << p.size << "\npause " << p.pause_us
        << "\ndamaged " << p.damaged_at << "\nhold " << p.hold << "\n";
    if (!p.unreadable.empty()) {
        out << "unreadable " << p.unreadable << "\n";
    }
    if (!p.unpack_fails.empty()) {
        out << "unpack-fails " << p.unpack_fails << "\n";
    }
    return out.str();
}

inline fake_packet parse_fake(const std::string& text) {
    fake_packet p;
    std::istringstream in(text);
    std::string key;
    while (in >> key) {
        if (key == "messages") {
            in >> p.messages;
        } else if (key == "size") {
            in >> p.size;
        } else if (key == "pause") {
            in >> p.pause_us;
        } else if (key == "damaged") {
            in >> p.damaged_at;
        } else if (key == "hold") {
            in >> p.hold;
        } else {
            in.get();
            std::getline(in, key == "unreadable" ? p.unreadable : p.unpack_fails);
        }
    }
    return p;
}

// The text of message `i` of a packet: the same bytes whatever the run.
inline std::string fake_text(const std::string& packet, int i, size_t size) {
    std::string text;
    std::string seed = packet + "#" + std::to_string(i) + " ";
    while (text.size() < size) {
        text += seed;
    }
    text.resize(size);
    return text;
}

// What the stand-in writer makes of one packet that was read whole, at place `index`.
inline std::string fake_output(const std::string& name, size_t index, const fake_packet& p) {
    std::string out = "P " + name + " " + std::to_string(index) + "\n";
    for (int i = 0; i < p.messages; ++i) {
        out += "M " + std::to_string(128 * (i + 1)) + " " + fake_text(name, i, p.size) + "\n";
    }
    return out + "E " + name + "\n";
}

class fake_writer final : public exporter::packet_writer {
  public:
    void begin_packet(const exporter::packet_facts& facts, const exporter::packet_origin& origin,
                      std::string& out) override {
        out += "P " + facts.packet + " " + std::to_string(origin.index) + "\n";
    }
    void write_message(const exporter::packet_facts&, const exporter::message& m,
                       std::string& out) override {
        out += "M " + std::to_string(m.offset) + " " + m.text + "\n";
    }
    void end_packet(const exporter::packet_facts& facts, std::string& out) override {
        out += "E " + facts.packet + "\n";
    }
};

inline std::atomic<bool>& archivers_stopped() {
    static std::atomic<bool> stopped{false};
    return stopped;
}

inline std::string read_at(int directory_fd, const char* name) {
    int fd = openat(directory_fd, name, O_RDONLY | O_CLOEXEC);
    std::string text;
    char buffer[4096];
    ssize_t got;
    while (fd >= 0 && (got = read(fd, buffer, sizeof buffer)) > 0) {
        text.append(buffer, static_cast<size_t>(got));
    }
    if (fd >= 0) {
        close(fd);
    }
    return text;
}

inline void write_at(int directory_fd, const char* name, const std::string& text) {
    int fd = openat(directory_fd, name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd >= 0) {
        ssize_t ignored = write(fd, text.data(), text.size());
        (void)ignored;
        close(fd);
    }
}

// The stand-ins. A held unpacker puts a file "held-<packet file name>" in `signals` once it
// waits; stop_unpacking puts "stopped" there.
inline exporter::export_services fake_services(const fs::path& signals) {
    exporter::export_services services;
    services.unpack = [signals](const std::string& path, int directory_fd) -> std::string {
        std::string text = read_file(path);
        fake_packet p = parse_fake(text);
        if (!p.unpack_fails.empty()) {
            return p.unpack_fails;
        }
        write_at(directory_fd, "PACKET", text);
        mkdirat(directory_fd, "sub", 0700);
        int sub = openat(directory_fd, "sub", O_RDONLY | O_DIRECTORY);
        write_at(sub, "member", "an unpacked member");
        close(sub);
        if (p.hold) {
            write_file(signals / ("held-" + fs::path(path).filename().string()), "");
            while (!archivers_stopped()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            return "the archiver was stopped";
        }
        return "";
    };
    services.stop_unpacking = [signals] {
        archivers_stopped() = true;
        write_file(signals / "stopped", "");
    };
    services.read = [](int directory_fd, const std::string& name, const exporter::reader_options&,
                       exporter::message_handler& handler) -> exporter::packet_facts {
        fake_packet p = parse_fake(read_at(directory_fd, "PACKET"));
        if (!p.unreadable.empty()) {
            throw exporter::read_error(p.unreadable);
        }
        exporter::packet_facts facts;
        facts.packet = name;
        facts.messages = static_cast<uint64_t>(p.messages);
        if (p.damaged_at >= 0) {
            facts.damaged = exporter::damage{static_cast<uint64_t>(p.damaged_at), "test damage"};
        }
        handler.on_packet(facts);
        for (int i = 0; i < p.messages; ++i) {
            if (p.pause_us > 0) {
                std::this_thread::sleep_for(std::chrono::microseconds(p.pause_us));
            }
            exporter::message m;
            m.offset = 128 * static_cast<uint64_t>(i + 1);
            m.text = fake_text(name, i, p.size);
            handler.on_message(facts, m);
        }
        return facts;
    };
    // The formats that write bytes write the stand-in writer's; the others are the real ones.
    services.make_format = [](const exporter::format_entry& format,
                              const exporter::format_settings& settings) {
        if (format.needs_output) {
            return format.make(settings);
        }
        return exporter::make_byte_format(settings,
                                          []() -> std::unique_ptr<exporter::packet_writer> {
                                              return std::make_unique<fake_writer>();
                                          });
    };
    services.charset_known = [](const std::string& name) {
        return name == "CP437" || name == "CP850";
    };
    return services;
}

struct fork_result {
    int status = -1; // exit status, or -1 when a signal ended the child
    int signal = 0;  // the signal that ended it
    std::string out; // what it wrote on standard output (unless it went elsewhere)
    std::string err;
    long peak_kib = 0; // its maximum resident set
};

struct fork_options {
    fs::path tmpdir;                 // TMPDIR for the child
    fs::path cwd;                    // its current directory
    int stdout_fd = -1;              // standard output, when not caught in a file
    int stderr_fd = -1;              // standard error, when not caught in a file
    long file_size_limit = -1;       // RLIMIT_FSIZE, SIGXFSZ ignored
    std::vector<int> close_in_child; // the parent's ends of pipes
    // Runs in the parent while the child runs.
    std::function<void(pid_t)> while_running;
};

inline std::string read_and_remove(const std::string& path) {
    std::string text = read_file(path);
    unlink(path.c_str());
    return text;
}

// Runs run_export with `arguments` and `services` in a child process.
inline fork_result run_forked(const std::vector<std::string>& arguments,
                              const exporter::export_services& services,
                              const fork_options& options) {
    char out_path[] = "/tmp/pakview-export-test-out-XXXXXX";
    char err_path[] = "/tmp/pakview-export-test-err-XXXXXX";
    int out_fd = mkstemp(out_path);
    int err_fd = mkstemp(err_path);
    std::fflush(nullptr);
    pid_t child = fork();
    if (child == 0) {
        dup2(options.stdout_fd >= 0 ? options.stdout_fd : out_fd, 1);
        dup2(options.stderr_fd >= 0 ? options.stderr_fd : err_fd, 2);
        for (int fd : options.close_in_child) {
            close(fd);
        }
        if (!options.tmpdir.empty()) {
            setenv("TMPDIR", options.tmpdir.c_str(), 1);
        }
        if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) {
            _exit(126);
        }
        if (options.file_size_limit >= 0) {
            std::signal(SIGXFSZ, SIG_IGN);
            rlimit limit{static_cast<rlim_t>(options.file_size_limit),
                         static_cast<rlim_t>(options.file_size_limit)};
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        std::vector<std::string> copies{"pakview-export"};
        copies.insert(copies.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (std::string& argument : copies) {
            argv.push_back(argument.data());
        }
        argv.push_back(nullptr);
        int status = exporter::run_export(static_cast<int>(copies.size()), argv.data(), services);
        std::fflush(nullptr);
        _exit(status);
    }
    close(out_fd);
    close(err_fd);
    if (options.while_running) {
        options.while_running(child);
    }
    fork_result result;
    int status = 0;
    rusage usage{};
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
        pid_t done = wait4(child, &status, WNOHANG, &usage);
        if (done == child) {
            break;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            ADD_FAILURE() << "the run did not end within 60 seconds";
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (WIFEXITED(status)) {
        result.status = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.signal = WTERMSIG(status);
    }
    result.peak_kib = usage.ru_maxrss;
    result.out = read_and_remove(out_path);
    result.err = read_and_remove(err_path);
    return result;
}

// Waits until `path` exists; false after 20 seconds.
inline bool wait_for(const fs::path& path) {
    for (int i = 0; i < 20000; ++i) {
        if (fs::exists(path)) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}
