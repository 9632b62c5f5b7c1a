// The analysed tuning: the temperament measured in a recording, put in force as a fixed mode.
#include <atomic>
#include <cmath>
#include <map>
#include <memory>
#include <string>

#include "core/log.hpp"
#include "engine/engine.hpp"
#include "tuning/temperament_library.hpp"
#include "tuning/tuning_tables.hpp"

namespace orlune {

void Engine::apply_temper_profile_to_runtime(const TemperamentProfile& profile, UiSink* window,
                                             std::optional<std::string> file_name) {
    std::array<double, 12> offsets{};
    for (int pc = 0; pc < 12; ++pc) {
        auto it = profile.offsets_by_class.find(note_names[pc]);
        offsets[static_cast<std::size_t>(pc)] =
            it == profile.offsets_by_class.end() ? 0.0 : it->second;
    }
    apply_analyzed_tuning(profile.a4_hz_est, offsets, std::move(file_name), window);
}

void Engine::analyze_file_async(const std::filesystem::path& path, UiSink* window,
                                AnalysisDone on_done) {
    auto done = std::make_shared<std::atomic<bool>>(false);
    auto task = [this, path, window, done, on_done = std::move(on_done)] {
        struct MarkDone {
            std::atomic<bool>& flag;
            ~MarkDone() { flag.store(true); }
        } mark{*done};
        try {
            const AudioTemperAnalyzer analyzer(44100.0, 4096, 512, 40.0, 2000.0, -45.0);
            TemperamentProfile profile = analyzer.analyze_file(path);
            const std::string name = path.filename().string();
            set_last_analyzed_file(name);
            log_info("AnalysisProfile", "Analysed " + name);
            auto hand_over = [this, profile, name, path, window, on_done] {
                try {
                    apply_temper_profile_to_runtime(profile, window, name);
                    if (on_done) on_done(profile, path);
                } catch (const std::exception& e) {
                    if (window)
                        window->post(UiAnalysisDone{std::string("Analyse feila: ") + e.what()});
                }
            };
            if (window)
                window->run_on_ui(std::move(hand_over));
            else
                hand_over();
        } catch (const std::exception& e) {
            log_warning("AnalysisProfile", std::string("Analyse feila: ") + e.what());
            if (window) window->post(UiAnalysisDone{std::string("Analyse feila: ") + e.what()});
        }
    };
    std::lock_guard lk(analyses_mutex_);
    // Finished analyses are joined here, so the list stays short.
    std::erase_if(analyses_, [](Analysis& a) {
        if (!a.done->load()) return false;
        a.thread.join();
        return true;
    });
    analyses_.push_back({std::thread(std::move(task)), done});
}

void Engine::join_analyses() {
    std::vector<Analysis> running;
    {
        std::lock_guard lk(analyses_mutex_);
        running.swap(analyses_);
    }
    for (auto& a : running)
        if (a.thread.joinable()) a.thread.join();
}

void Engine::set_last_analyzed_file(std::string name) {
    std::lock_guard lk(analyzed_file_mutex_);
    last_analyzed_file_ = std::move(name);
}

std::optional<std::string> Engine::last_analyzed_file() const {
    std::lock_guard lk(analyzed_file_mutex_);
    return last_analyzed_file_;
}

void Engine::apply_analyzed_tuning(double a4_hz, const std::array<double, 12>& offsets_by_class,
                                   std::optional<std::string> file_name, UiSink* window) {
    for (double v : offsets_by_class)
        if (!std::isfinite(v)) {
            log_warning("AnalysisProfile", "Ignored an analysed tuning with offsets that are not "
                                           "all numbers");
            return;
        }
    // Targets above the tonic put the tonic at 0; A4 takes up the tonic's own offset, so that
    // every class sounds where it was recorded. The reference pitch first, so that sounding
    // notes move by the change of offset only.
    const int tonic = get_current_tonic().value_or(0);
    shift_to_a4(a4_hz * std::exp2(offsets_by_class[static_cast<std::size_t>(tonic)] / 1200.0),
                window);

    std::map<std::string, double, std::less<>> by_name;
    for (int pc = 0; pc < 12; ++pc) {
        by_name[std::string(note_names[pc])] = offsets_by_class[static_cast<std::size_t>(pc)];
    }
    const Targets targets = build_custom_targets_from_offsets(by_name, note_names[tonic]);
    std::array<double, 12> values{};
    for (std::size_t i = 0; i < 12; ++i)
        values[i] = targets[i];

    // Glides off and consonance off; the fixed mode with the analysed targets.
    enter_fixed_mode(values, window);
    if (file_name) set_last_analyzed_file(*file_name);
    update_tuning([&](TuningSnapshot& t) {
        t.analyzed_active = true;
        t.analyzed_filename = file_name.value_or("");
        t.last_loaded_tuning_name.reset();
    });
    set_current_tonic(tonic);
    set_mode_name(std::string(MODE_CUSTOM), window);
    if (window) {
        window->refresh_mode_label();
        window->post(UiTonic{});
    }
}

} // namespace orlune
