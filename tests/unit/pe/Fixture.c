/* A tiny image for the PE/TE tool tests: a table of absolute pointers, found
   by its "PTRTABLE" marker, that base relocations must move. */
static const char greeting[] = "relocated greeting";
static int counter = 7;
#ifdef WITH_BSS
int zeroed[256]; /* external, so the write below stays */
#endif

struct PointerTable {
  char marker[8];
  const void* pointers[3];
};

const struct PointerTable kPointerTable = {{'P', 'T', 'R', 'T', 'A', 'B', 'L', 'E'}, {greeting, greeting + 10, &counter}};

int Entry(void* a, void* b) {
#ifdef WITH_BSS
  zeroed[counter & 255] = 1;
#endif
  return *(const int*)kPointerTable.pointers[2] + greeting[0];
}
