// Joins a picture-only and a sound-only MP4 into one progressive MP4, for timing the join.
//
//   bench_join [--buffered] PICTURE.mp4 SOUND.m4a JOINED.mp4
//
// --buffered copies the samples through the join's buffer, as every join did before the system
// was asked to copy them from file to file: the same join, the old way, for comparison.

#include <cstring>
#include <iostream>

#include "base/errors.h"
#include "mp4/mp4_join.h"

namespace {

// Takes the writes and nothing else, so that the join falls back on its buffer.
class BufferedSink : public indir::Mp4Sink {
 public:
  explicit BufferedSink(indir::Mp4Sink& out) : out_(out) {}
  void write(const char* data, std::size_t size) override { out_.write(data, size); }

 private:
  indir::Mp4Sink& out_;
};

}  // namespace

int main(int argc, char** argv) {
  const bool buffered = argc == 5 && std::strcmp(argv[1], "--buffered") == 0;
  if (argc != 4 && !buffered) {
    std::cerr << "kullanım: bench_join [--buffered] GÖRÜNTÜ.mp4 SES.m4a ÇIKTI.mp4\n";
    return 2;
  }
  char** files = argv + (buffered ? 2 : 1);
  try {
    indir::Mp4FileSource picture(files[0]);
    indir::Mp4FileSource sound(files[1]);
    indir::Mp4FileSink out(files[2]);
    BufferedSink through_buffer(out);
    indir::join_picture_and_sound(picture, sound,
                                  buffered ? static_cast<indir::Mp4Sink&>(through_buffer) : out);
  } catch (const indir::Error& e) {
    std::cerr << "Hata oluştu: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
