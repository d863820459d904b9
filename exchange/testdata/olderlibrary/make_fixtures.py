#!/usr/bin/env python3
"""Writes the older-library fixtures of the exchange tests, each a package folder
"<name>/Library.korvantine2lib" holding "Data.sqlite" in the older product's store layout:

  Z_PRIMARYKEY (Z_ENT, Z_NAME, Z_SUPER, Z_MAX)  one row per entity, numbered from 1 in model order
  Z_METADATA (Z_VERSION = 1, Z_UUID, Z_PLIST)
  Z<ROOT ENTITY>      one table per root entity: Z_PK, Z_ENT, Z_OPT, then Z<NAME> per attribute and
                      per to-one relationship (the target's Z_PK) of the entity and its sub-entities
  Z_<n><RELATIONSHIP> a join table per many-to-many relationship, n the owner's entity number, with
                      the columns Z_<n><INVERSE> (owner keys) and Z_<m><RELATIONSHIP> (target keys)
  dates are seconds since 2001-01-01 UTC; colours the UTF-8 text "r g b a".

Run it from this folder: python3 make_fixtures.py
"""

import os
import shutil
import sqlite3
import struct
import zlib
from datetime import datetime, timezone

ENTITIES = [  # name, parent
    ("RZCase", None), ("RZCollectionCase", "RZCase"), ("RZManualCase", "RZCase"), ("RZSmartCase", "RZCase"),
    ("RZStudyScheduler", None), ("RZCyclicStudyScheduler", "RZStudyScheduler"),
    ("RZLongTermStudyScheduler", "RZStudyScheduler"), ("RZRegularStudyScheduler", "RZStudyScheduler"),
    ("RZTargetedStudyScheduler", "RZStudyScheduler"), ("RZNoteTemplate", None), ("RZMediaFile", None),
    ("RZScalableText", None), ("RZNoteFacetRole", None), ("RZNoteFacet", None), ("RZNote", None),
    ("RZNoteOccurrence", None), ("RZTag", None), ("RZFacetPermutation", None), ("RZStudyEvent", None),
]
ENT = {name: i + 1 for i, (name, _) in enumerate(ENTITIES)}

TABLES = {
    "ZRZCASE": "ZUNIQUEID VARCHAR, ZTITLE VARCHAR, ZCREATIONDATE TIMESTAMP, ZLASTMODIFIEDDATE TIMESTAMP, "
               "ZUSERCREATED INTEGER, ZUSERCANEDIT INTEGER, ZCANREMOVE INTEGER, ZORDERINDEX INTEGER, "
               "ZCOLLECTION INTEGER, ZFACETVIEWTIME FLOAT, ZMAXIMUMNOTESDUE INTEGER, ZNOTETEMPLATE INTEGER, "
               "ZSTUDYSCHEDULER INTEGER, ZPREDICATE BLOB, ZSORTDESCRIPTORS BLOB",
    "ZRZSTUDYSCHEDULER": "ZCURRENTBOXINDEX INTEGER, ZNUMBEROFBOXES INTEGER, ZTIMEPERIODINDAYS INTEGER, "
                         "ZTARGETDATE TIMESTAMP, ZTARGETRETENTION FLOAT",
    "ZRZNOTETEMPLATE": "ZUNIQUEID VARCHAR, ZTITLE VARCHAR, ZUSERCREATED INTEGER, ZCREATIONDATE TIMESTAMP, "
                       "ZORDERINDEX INTEGER, ZPROPERTYLIST BLOB",
    "ZRZMEDIAFILE": "ZUNIQUEID VARCHAR, ZTYPE VARCHAR, ZDATA BLOB, ZTIMELENGTH FLOAT",
    "ZRZSCALABLETEXT": "ZPLAINSTRING VARCHAR, ZHTMLSTRING VARCHAR, ZALIGNMENT INTEGER, ZSCALE INTEGER, "
                       "ZFONTFAMILY VARCHAR, ZTEXTCOLOR BLOB",
    "ZRZNOTEFACETROLE": "ZLOWERCASETITLE VARCHAR",
    "ZRZNOTEFACET": "ZUNIQUEID VARCHAR, ZORDERINDEX INTEGER, ZAPPEARSINSLIDESHOWS INTEGER, ZISFACTUAL INTEGER, "
                    "ZCANBEPROMPT INTEGER, ZNOTE INTEGER, ZSCALABLETEXT INTEGER, ZNOTEFACETROLE INTEGER, "
                    "ZAUDIOMEDIAFILE INTEGER, ZIMAGEMEDIAFILE INTEGER, ZVIDEOMEDIAFILE INTEGER",
    "ZRZNOTE": "ZUNIQUEID VARCHAR, ZCREATIONDATE TIMESTAMP, ZLASTMODIFIEDDATE TIMESTAMP, ZISTRASH INTEGER, "
               "ZISFLAGGED INTEGER, ZAPPEARSINSLIDESHOWS INTEGER",
    "ZRZNOTEOCCURRENCE": "ZMANUALCASEISPRIMARY INTEGER, ZORDERINDEX INTEGER, ZNOTE INTEGER, ZMANUALCASE INTEGER",
    "ZRZTAG": "ZLABEL VARCHAR",
    "ZRZFACETPERMUTATION": "ZUNIQUEID VARCHAR, ZNOTE INTEGER, ZPROMPTFACET INTEGER",
    "ZRZSTUDYEVENT": "ZUNIQUEID VARCHAR, ZDATE TIMESTAMP, ZANSWEREDCORRECTLY INTEGER, ZISRESETEVENT INTEGER, "
                     "ZFACETPERMUTATION INTEGER",
}
JOIN_TABLE = "Z_%dTAGS" % ENT["RZNote"]
JOIN_COLUMNS = ("Z_%dNOTES" % ENT["RZNote"], "Z_%dTAGS" % ENT["RZTag"])

REFERENCE = datetime(2001, 1, 1, tzinfo=timezone.utc)


def seconds(year, month, day, hour=12):
    return (datetime(year, month, day, hour, tzinfo=timezone.utc) - REFERENCE).total_seconds()


def png(side, rgba):
    """A PNG of one colour; with alpha below 255 it has an alpha channel."""
    opaque = rgba[3] == 255
    pixel = bytes(rgba[:3]) if opaque else bytes(rgba)
    raw = b"".join(b"\x00" + pixel * side for _ in range(side))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", side, side, 8, 2 if opaque else 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b"")


class Store:
    def __init__(self, folder):
        package = os.path.join(folder, "Library.korvantine2lib")
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(package)
        self.db = sqlite3.connect(os.path.join(package, "Data.sqlite"))
        self.db.execute("CREATE TABLE Z_PRIMARYKEY (Z_ENT INTEGER PRIMARY KEY, Z_NAME VARCHAR, Z_SUPER INTEGER, Z_MAX INTEGER)")
        self.db.execute("CREATE TABLE Z_METADATA (Z_VERSION INTEGER PRIMARY KEY, Z_UUID VARCHAR(255), Z_PLIST BLOB)")
        self.db.execute("INSERT INTO Z_METADATA VALUES (1, 'F1C2E0A4-0000-4000-8000-000000000001', NULL)")
        for table, columns in TABLES.items():
            self.db.execute("CREATE TABLE %s (Z_PK INTEGER PRIMARY KEY, Z_ENT INTEGER, Z_OPT INTEGER, %s)" % (table, columns))
        self.db.execute("CREATE TABLE %s (%s INTEGER, %s INTEGER, PRIMARY KEY (%s, %s))" % ((JOIN_TABLE,) + JOIN_COLUMNS * 2))

    def insert(self, entity, table, **values):
        columns = ["Z_ENT", "Z_OPT"] + ["Z" + key.upper() for key in values]
        cursor = self.db.execute("INSERT INTO %s (%s) VALUES (%s)" % (table, ", ".join(columns), ", ".join("?" * len(columns))),
                                 [ENT[entity], 1] + list(values.values()))
        return cursor.lastrowid

    def tag(self, note, tag):
        self.db.execute("INSERT INTO %s VALUES (?, ?)" % JOIN_TABLE, (note, tag))

    def close(self):
        for name, parent in ENTITIES:
            self.db.execute("INSERT INTO Z_PRIMARYKEY VALUES (?, ?, ?, 0)", (ENT[name], name, ENT[parent] if parent else 0))
        self.db.commit()
        self.db.close()


def note(store, stack, order, uid, facets, primary=True, tags=()):
    """facets: (uniqueId, text, role or None, extra facet values); stored in reverse so that the
    facets' order comes from their order index, not from their keys."""
    key = store.insert("RZNote", "ZRZNOTE", uniqueid=uid, creationdate=seconds(2020, 5, 1), isflagged=0,
                       istrash=0, appearsinslideshows=1)
    store.insert("RZNoteOccurrence", "ZRZNOTEOCCURRENCE", note=key, manualcase=stack, orderindex=order,
                 manualcaseisprimary=1 if primary else 0)
    facet_keys = {}
    for index in reversed(range(len(facets))):
        fuid, text, role, extra = facets[index]
        text_key = store.insert("RZScalableText", "ZRZSCALABLETEXT", plainstring=text, htmlstring=None,
                                **extra.pop("text", {}))
        role_key = store.insert("RZNoteFacetRole", "ZRZNOTEFACETROLE", lowercasetitle=role) if role else None
        facet_keys[fuid] = store.insert("RZNoteFacet", "ZRZNOTEFACET", uniqueid=fuid, orderindex=index, note=key,
                                        scalabletext=text_key, notefacetrole=role_key, appearsinslideshows=1,
                                        canbeprompt=1, isfactual=1, **extra)
    for tag in tags:
        store.tag(key, tag)
    return key, facet_keys


def study(store, note_key, facet_key, uid, events):
    permutation = store.insert("RZFacetPermutation", "ZRZFACETPERMUTATION", uniqueid=uid, note=note_key,
                               promptfacet=facet_key)
    for index, (date, correct) in enumerate(events):
        store.insert("RZStudyEvent", "ZRZSTUDYEVENT", uniqueid="%s-event-%d" % (uid, index), date=date,
                     answeredcorrectly=1 if correct else 0, isresetevent=0, facetpermutation=permutation)


def full(folder):
    store = Store(folder)
    templates = {
        "builtin": store.insert("RZNoteTemplate", "ZRZNOTETEMPLATE", uniqueid="Question and Answer",
                                title="Question and Answer", usercreated=0, orderindex=0),
        "custom": store.insert("RZNoteTemplate", "ZRZNOTETEMPLATE", uniqueid="template-vocabulary",
                               title="Vocabulary", usercreated=1, orderindex=1),
    }
    schedulers = {
        "cyclic": store.insert("RZCyclicStudyScheduler", "ZRZSTUDYSCHEDULER", currentboxindex=1, numberofboxes=5),
        "longterm": store.insert("RZLongTermStudyScheduler", "ZRZSTUDYSCHEDULER"),
        "regular": store.insert("RZRegularStudyScheduler", "ZRZSTUDYSCHEDULER", timeperiodindays=3),
        "targeted": store.insert("RZTargetedStudyScheduler", "ZRZSTUDYSCHEDULER", targetdate=seconds(2026, 6, 1),
                                 targetretention=0.9),
    }
    group = store.insert("RZCollectionCase", "ZRZCASE", uniqueid="group-languages", title="Languages", orderindex=0,
                         usercreated=1, usercanedit=1, canremove=1)

    def stack(uid, title, order, parent, template, scheduler):
        return store.insert("RZManualCase", "ZRZCASE", uniqueid=uid, title=title, orderindex=order, collection=parent,
                            notetemplate=templates.get(template), studyscheduler=schedulers.get(scheduler),
                            usercreated=1, usercanedit=1, canremove=1, facetviewtime=0, maximumnotesdue=0)

    french = stack("stack-french", "French", 2, group, "builtin", "regular")
    german = stack("stack-german", "German", 1, None, "custom", "cyclic")
    stack("stack-spanish", "Spanish", 3, None, None, "longterm")
    stack("stack-italian", "Italian", 4, None, None, "targeted")
    stack("stack-plain", "Plain", 5, None, None, None)
    store.insert("RZSmartCase", "ZRZCASE", uniqueid="smart-recent", title="Recent", orderindex=6, collection=group,
                 usercreated=1, usercanedit=1, canremove=1)

    opaque = store.insert("RZMediaFile", "ZRZMEDIAFILE", uniqueid="media-opaque", type="png",
                          data=png(4, (200, 30, 30, 255)))
    clear = store.insert("RZMediaFile", "ZRZMEDIAFILE", uniqueid="media-clear", type="PNG",
                         data=png(4, (30, 30, 200, 0)))
    sound = store.insert("RZMediaFile", "ZRZMEDIAFILE", uniqueid="media-sound", type="m4a", data=b"not really audio",
                         timelength=1.5)
    animals = store.insert("RZTag", "ZRZTAG", label="animals")
    nouns = store.insert("RZTag", "ZRZTAG", label="nouns")

    dog, dog_facets = note(store, french, 0, "note-dog", [
        ("facet-chien", "chien", "question", {"imagemediafile": opaque, "text": {
            "alignment": 2, "scale": 200, "fontfamily": "Georgia", "textcolor": b"1.000000 0.000000 0.000000 1.000000"}}),
        ("facet-dog", "dog", "answer", {"imagemediafile": clear}),
    ], tags=(animals, nouns))
    cat, _ = note(store, french, 1, "note-cat", [
        ("facet-chat", "chat", "question", {"audiomediafile": sound}),
        ("facet-cat", "cat", None, {}),
    ], tags=(animals,))
    note(store, german, 0, "note-hund", [("facet-hund", "Hund", None, {}), ("facet-hund-dog", "dog", None, {})])
    note(store, german, 1, "note-unplaced", [("facet-alone", "alone", None, {})], primary=False)
    study(store, dog, dog_facets["facet-chien"], "permutation-chien", [
        (seconds(2026, 3, 1), True), (seconds(2026, 3, 4), True), (seconds(2026, 3, 8), False)])
    store.close()


def many(folder, count=1200):
    store = Store(folder)
    stack = store.insert("RZManualCase", "ZRZCASE", uniqueid="stack-many", title="Many", orderindex=0, usercreated=1,
                         usercanedit=1, canremove=1)
    for index in range(count):
        note(store, stack, index, "note-%04d" % index,
             [("facet-%04d-q" % index, "question %d" % index, None, {}),
              ("facet-%04d-a" % index, "answer %d" % index, None, {})])
    store.close()


if __name__ == "__main__":
    here = os.path.dirname(os.path.abspath(__file__))
    full(os.path.join(here, "full"))
    many(os.path.join(here, "many"))
