// movable.dll: linked for the base that importer.exe itself takes, so the loader must put
// it elsewhere. movable_text holds an absolute address (of text) that the link computed
// for the preferred base; the base-relocation table (.reloc) lists its place, and the
// loader adds the distance moved.
static const char text[] = "reached through a relocated pointer";

extern "C" {
extern const char *movable_text;
const char *movable_text = text;
}
