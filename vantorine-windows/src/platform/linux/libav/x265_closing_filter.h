#pragma once

#include <optional>

extern "C" {
struct AVCodecContext;
}

struct x265_param;

namespace vantorine::platform {

// libx265 3.5 allocates the sample-adaptive offset buffers of every CTU row when an encoder opens
// and frees them at close only when the last picture its frame encoder took ran that filter. The
// filter costs time on every picture it runs on, and x265 decides it per picture from the
// parameters the encoder opened with alone: its own reconfiguration copies no filter setting.
// So the encoder opens without the filter (the stream's parameter sets say so), and this switches
// it on in those parameters before the stream's closing picture, whose sample nobody sees.
//
// That means reaching the encoder inside libavcodec's context and the parameters inside the
// encoder, neither of which either library publishes; `find` reaches them only for the libavcodec
// and libx265 versions whose layout it knows, and only after checking, through their own
// interfaces, that what it found is what it expects.
class X265ClosingFilter {
 public:
  // The switch for the libx265 encoder that `context` opened (without the filter), when it is a
  // zero-latency encoder (one frame encoder, each picture encoded before the call returns, so
  // nothing inside x265 reads the parameters between two calls) and its parameters were found and
  // checked; nullopt otherwise.
  static std::optional<X265ClosingFilter> find(AVCodecContext* context);
  // False once a `find` failed in this process: it would fail for every later encoder too.
  static bool may_be_found();

  // Every picture handed in from now on runs the filter. Only between two calls into the encoder.
  void switch_on() const;

 private:
  explicit X265ClosingFilter(x265_param* parameters) : parameters_(parameters) {}

  // The parameters the encoder encodes with (its own copy, not libavcodec's).
  x265_param* parameters_;
};

}  // namespace vantorine::platform
