// A JACK client of the test that plays a steady sine: two output ports, the first silent, the
// second the tone. PortAudio's JACK host lists the client as an input device with two channels.
#pragma once

#include <jack/jack.h>

#include <cmath>
#include <numbers>
#include <string>

namespace orlune::test {

class JackTone {
public:
    JackTone(const char* name, double freq) : freq_(freq) {
        jack_status_t status{};
        client_ = jack_client_open(name, JackNoStartServer, &status);
        if (!client_) return;
        left_ = jack_port_register(client_, "out_1", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
        right_ = jack_port_register(client_, "out_2", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
        sr_ = jack_get_sample_rate(client_);
        jack_set_process_callback(client_, &JackTone::process, this);
        jack_activate(client_);
    }
    ~JackTone() {
        if (client_) {
            jack_deactivate(client_);
            jack_client_close(client_);
        }
    }
    bool ok() const { return client_ && left_ && right_; }
    double sample_rate() const { return sr_; }
    std::string name() const { return client_ ? jack_get_client_name(client_) : ""; }

private:
    static int process(jack_nframes_t n, void* arg) {
        auto* self = static_cast<JackTone*>(arg);
        auto* l = static_cast<float*>(jack_port_get_buffer(self->left_, n));
        auto* r = static_cast<float*>(jack_port_get_buffer(self->right_, n));
        const double step = 2.0 * std::numbers::pi * self->freq_ / self->sr_;
        for (jack_nframes_t i = 0; i < n; ++i) {
            l[i] = 0.0f;
            r[i] = static_cast<float>(0.4 * std::sin(self->phase_));
            self->phase_ = std::fmod(self->phase_ + step, 2.0 * std::numbers::pi);
        }
        return 0;
    }

    double freq_;
    double sr_ = 48000.0;
    double phase_ = 0.0;
    jack_client_t* client_ = nullptr;
    jack_port_t* left_ = nullptr;
    jack_port_t* right_ = nullptr;
};

} // namespace orlune::test
