// Joins a picture-only and a sound-only MP4 into one progressive MP4, for timing the join.
//
//   bench_join PICTURE.mp4 SOUND.m4a JOINED.mp4

#include <iostream>

#include "base/errors.h"
#include "mp4/mp4_join.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "kullanım: bench_join GÖRÜNTÜ.mp4 SES.m4a ÇIKTI.mp4\n";
    return 2;
  }
  try {
    indir::Mp4FileSource picture(argv[1]);
    indir::Mp4FileSource sound(argv[2]);
    indir::Mp4FileSink out(argv[3]);
    indir::join_picture_and_sound(picture, sound, out);
  } catch (const indir::Error& e) {
    std::cerr << "Hata oluştu: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
