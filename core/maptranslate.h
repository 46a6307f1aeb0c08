// One pair used while a setup file is read: the "ID" a section carried and
// the object now loaded from that section. Later sections name their map
// sources by such IDs, which mean something only within one file.
#ifndef CORE_MAPTRANSLATE_H
#define CORE_MAPTRANSLATE_H

class Mappable;

struct MapTranslate {
    MapTranslate() : id(0), object(nullptr) {}
    MapTranslate(Mappable* o, int i) : id(i), object(o) {}

    int id;
    Mappable* object;
};

#endif
