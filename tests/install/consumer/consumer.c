/* A program of a library user, built against an installed tree: compresses INPUT into
 * OUTPUT.zv and restores it into OUTPUT with the file functions, and checks a buffer round trip. */
#include <stdio.h>
#include <string.h>
#include <zarvo.h>

int main(int argc, char **argv) {
  char packed[4096];
  const char text[] = "a library user's bytes";
  void *compressed, *restored;
  size_t compressedBytes, restoredBytes;
  zarvo_status status;
  if (argc != 3) return 2;
  snprintf(packed, sizeof packed, "%s.zv", argv[2]);
  status = zarvo_compress_file(ZARVO_PROFILE_B, 0, argv[1], packed, NULL, NULL, NULL, NULL);
  if (status == ZARVO_OK) status = zarvo_decompress_file(ZARVO_PROFILE_B, packed, argv[2], NULL, NULL, NULL, NULL);
  if (status == ZARVO_OK) {
    status = zarvo_compress_alloc(ZARVO_PROFILE_A, 0, text, sizeof text, &compressed, &compressedBytes);
  }
  if (status == ZARVO_OK) {
    status = zarvo_decompress_alloc(ZARVO_PROFILE_A, compressed, compressedBytes, &restored, &restoredBytes);
    zarvo_free(compressed);
  }
  if (status != ZARVO_OK) {
    printf("%s\n", zarvo_status_string(status));
    return 1;
  }
  if (restoredBytes != sizeof text || memcmp(restored, text, sizeof text) != 0) return 1;
  zarvo_free(restored);
  printf("zarvo %s\n", zarvo_version_string());
  return 0;
}
