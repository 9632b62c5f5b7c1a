#include "app/analyze_cli.hpp"

#include <cstdio>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include "audio/temper_analyzer.hpp"
#include "tuning/tuning_tables.hpp"

namespace orlune {

namespace {

#ifdef _WIN32
int fd_of(std::FILE* f) {
    return _fileno(f);
}
int dup_fd(int fd) {
    return _dup(fd);
}
int dup2_fd(int from, int to) {
    return _dup2(from, to);
}
void close_fd(int fd) {
    _close(fd);
}
std::FILE* open_fd(int fd) {
    return _fdopen(fd, "w");
}
#else
int fd_of(std::FILE* f) {
    return fileno(f);
}
int dup_fd(int fd) {
    return dup(fd);
}
int dup2_fd(int from, int to) {
    return dup2(from, to);
}
void close_fd(int fd) {
    close(fd);
}
std::FILE* open_fd(int fd) {
    return fdopen(fd, "w");
}
#endif

// Standard output belongs to the JSON object alone. Everything else that would write there (the
// log's console lines in debug mode, a library's own print) goes to standard error instead:
// file descriptor 1 becomes a copy of 2, and the object is written to a private copy of the
// original standard output.
class JsonOnlyStdout {
public:
    JsonOnlyStdout() {
        std::fflush(stdout);
        const int saved = dup_fd(fd_of(stdout));
        if (saved < 0) return;
        if (dup2_fd(fd_of(stderr), fd_of(stdout)) < 0) {
            close_fd(saved);
            return;
        }
        json_ = open_fd(saved);
        if (!json_) close_fd(saved);
    }
    ~JsonOnlyStdout() {
        if (json_) std::fclose(json_);
    }
    JsonOnlyStdout(const JsonOnlyStdout&) = delete;
    JsonOnlyStdout& operator=(const JsonOnlyStdout&) = delete;

    // False when the object could not be written whole.
    bool write_line(const std::string& text) {
        std::FILE* out = json_ ? json_ : stdout;
        const bool written = std::fwrite(text.data(), 1, text.size(), out) == text.size() &&
                             std::fputc('\n', out) != EOF;
        return std::fflush(out) == 0 && written;
    }

private:
    std::FILE* json_ = nullptr;
};

// The command line speaks English; the analysis's own texts are the window's, which shows them
// in the interface language.
std::string english_reason(const AnalysisError& e) {
    const std::string_view what = e.what();
    if (what == ANALYSIS_EMPTY_FILE) return "the file is empty or contains no audio";
    if (what == ANALYSIS_NO_PITCH)
        return "no reliable pitch was found in the recording (level too low or sound too "
               "polyphonic?)";
    return std::string(what);
}

} // namespace

int run_analyze_cli(const std::string& file_arg, const std::optional<std::string>& tonic) {
    JsonOnlyStdout stdout_guard;
    const std::optional<std::string> file = file_arg;
    try {
        const AudioTemperAnalyzer analyzer;
        const TemperamentProfile profile = analyzer.analyze_file(*file, tonic);
        // Analysed as far as it decoded; the JSON says so too ("truncated", "damaged_packets").
        if (!profile.decode.complete())
            std::fprintf(stderr,
                         "orlune: warning: '%s' is incomplete (%s); analysed what could be "
                         "decoded\n",
                         file->c_str(), profile.decode.summary().c_str());
        if (!stdout_guard.write_line(to_json(profile).dump())) {
            std::fprintf(stderr, "orlune: could not write the result to standard output\n");
            return 1;
        }
        return 0;
    } catch (const AnalysisError& e) {
        std::fprintf(stderr, "orlune: cannot analyse '%s': %s\n", file->c_str(),
                     english_reason(e).c_str());
        return 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}

} // namespace orlune
