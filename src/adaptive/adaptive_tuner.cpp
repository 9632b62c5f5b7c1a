#include "adaptive/adaptive_tuner.hpp"

#include <Eigen/Cholesky>
#include <Eigen/Core>
#include <cmath>
#include <stdexcept>
#include <string>

namespace orlune {

namespace {

constexpr int MAX = static_cast<int>(AdaptiveTuner::MAX_NOTES);
// Sized at run time but bounded, so Eigen keeps them on the stack: no allocation per solve.
using Matrix = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::ColMajor, MAX, MAX>;
using Vector = Eigen::Matrix<double, Eigen::Dynamic, 1, Eigen::ColMajor, MAX, 1>;

void check_count(std::size_t k) {
    if (k > AdaptiveTuner::MAX_NOTES)
        throw std::length_error("at most " + std::to_string(AdaptiveTuner::MAX_NOTES) +
                                " notes can be solved at once, got " + std::to_string(k));
}

// Step from the earlier-started note up to the later one.
std::size_t step_between(int earlier, int later) {
    return static_cast<std::size_t>(
        pitch_class_of(pitch_class_of(later) - pitch_class_of(earlier)));
}

// Adds w * (x_j - x_i - t)^2 to the normal equations a x = b.
void add_pair(Matrix& a, Vector& b, int i, int j, double w, double t) {
    a(i, i) += w;
    a(j, j) += w;
    a(i, j) -= w;
    a(j, i) -= w;
    b(i) -= w * t;
    b(j) += w * t;
}

bool in_memory_range(int note) {
    return note >= 0 && note < 128;
}

} // namespace

std::optional<double> NoteOffsets::offset_of(int note) const noexcept {
    for (std::size_t i = count_; i-- > 0;)
        if (items_[i].note == note) return items_[i].cents;
    return std::nullopt;
}

std::map<int, double> NoteOffsets::to_map() const {
    std::map<int, double> out;
    for (const NoteOffset& e : *this)
        out[e.note] = e.cents;
    return out;
}

NoteOffsets AdaptiveTuner::solve_total(std::span<const int> notes) const {
    check_count(notes.size());
    NoteOffsets out;
    const int k = static_cast<int>(notes.size());
    if (k <= 1) {
        for (int n : notes)
            out.push_back({n, 0.0});
        return out;
    }
    Matrix a = Matrix::Zero(k, k);
    Vector b = Vector::Zero(k);
    for (int i = 0; i < k; ++i) {
        for (int j = i + 1; j < k; ++j) {
            const std::size_t s = step_between(notes[i], notes[j]);
            double t = PAIR_TARGETS[s];
            t -= 1200.0 * std::nearbyint(t / 1200.0);
            add_pair(a, b, i, j, PAIR_WEIGHTS[s], t);
        }
    }
    // The pair terms fix only the differences, so a alone is singular. Adding c to every entry
    // (c times the all-ones matrix) makes it positive definite and, because b sums to zero,
    // picks the solution whose offsets sum to zero: the minimum-norm one.
    a.array() += a.trace() / (static_cast<double>(k) * k);
    const Eigen::LLT<Matrix> llt(a);
    Vector x = llt.solve(b);
    if (llt.info() != Eigen::Success || !x.allFinite()) x.setZero();
    for (int i = 0; i < k; ++i)
        out.push_back({notes[i], x(i)});
    return out;
}

NoteOffsets AdaptiveTuner::solve(std::span<const int> notes) {
    // Held for the whole solve, so that a clear on mode activation is never undone by a solve
    // that read the memory before it.
    std::lock_guard lock(memory_mutex_);
    const NoteOffsets out = solve_mild_locked(notes);
    for (std::size_t i = 0; i < out.size(); ++i) {
        const int n = out[i].note;
        if (in_memory_range(n)) {
            delta_prev_[static_cast<std::size_t>(n)] = out[i].cents;
            remembered_.set(static_cast<std::size_t>(n));
        }
    }
    return out;
}

NoteOffsets AdaptiveTuner::preview(std::span<const int> notes) const {
    std::lock_guard lock(memory_mutex_);
    return solve_mild_locked(notes);
}

NoteOffsets AdaptiveTuner::solve_mild_locked(std::span<const int> notes) const {
    check_count(notes.size());
    NoteOffsets out;
    const int k = static_cast<int>(notes.size());
    if (k <= 1) {
        for (int n : notes)
            out.push_back({n, 0.0});
        return out;
    }
    Vector p(k);
    for (int i = 0; i < k; ++i) {
        const int n = notes[i];
        const auto slot = static_cast<std::size_t>(n);
        p(i) = in_memory_range(n) && remembered_.test(slot) ? delta_prev_[slot] : 0.0;
    }
    Matrix a = Matrix::Zero(k, k);
    Vector b = MU * p;
    for (int i = 0; i < k; ++i) {
        for (int j = i + 1; j < k; ++j) {
            const std::size_t s = step_between(notes[i], notes[j]);
            const double t = PAIR_TARGETS[s];
            // A pair whose previous difference drifted by more than half an octave keeps its
            // octave rather than being pulled back across it.
            const double m = std::nearbyint(((p(j) - p(i)) - t) / 1200.0);
            add_pair(a, b, i, j, PAIR_WEIGHTS[s], t + 1200.0 * m);
        }
    }
    a.diagonal().array() += LAM + MU;
    const Eigen::LLT<Matrix> llt(a);
    Vector x = llt.solve(b);
    // Cannot fail for finite memory; if it ever did, the notes stay where they were.
    if (llt.info() != Eigen::Success || !x.allFinite()) x = p;
    const Vector y = (1.0 - MU) * p + MU * x;
    for (int i = 0; i < k; ++i)
        out.push_back({notes[i], y(i)});
    return out;
}

void AdaptiveTuner::clear_memory() {
    std::lock_guard lock(memory_mutex_);
    remembered_.reset();
    delta_prev_.fill(0.0);
}

std::map<int, double> AdaptiveTuner::delta_prev() const {
    std::lock_guard lock(memory_mutex_);
    std::map<int, double> out;
    for (std::size_t n = 0; n < delta_prev_.size(); ++n)
        if (remembered_.test(n)) out[static_cast<int>(n)] = delta_prev_[n];
    return out;
}

} // namespace orlune
