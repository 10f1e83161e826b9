"""Seeded re-entrancy fuzzer for the generic Set and Map.

    python ordered_reentry_fuzz.py FAMILY SECONDS [SEED]

Runs episodes of random operations on one container until SECONDS have
passed and prints "ok <episodes> <steps>"; the first fault found ends the run
with an AssertionError that names the episode to replay (FAMILY SECONDS SEED
with that episode's seed replays it first).

Every comparison and hash of a key is a chance for Python code to meddle: it
may read the same container again (any read method), try to change it (which
must be refused), raise, or hand control to a second thread that runs an
operation of its own on the container. In chaotic episodes keys also answer
at random now and then, or differently inside nested operations than at the
top, `x < x` included. Finalisers of dropped keys and values read the
container too. While a container is built from a set, a dict or an
OrderedDict, comparisons and hashes may also clear, grow or replace the
very source being read. The two threads never run at once: control passes between
them at chosen points only, and collections run only where the checks call
them, so an episode replays exactly from its seed.

After every step:
  * len() equals what iteration yields (for Map, "items" as well);
  * the entries changed only as the operation allows (an insertion adds its
    own key or nothing, or replaces one value; a removal takes at most one
    entry; a read or a failed operation changes nothing, order included);
  * in orderly episodes (every answer true), every read, nested ones and the
    other thread's included, answered as the container before or after the
    operation would, and the container equals the model exactly;
  * after clear() every tracked key and value has its reference count back
    and every dropped one is gone.
"""
import collections
import gc
import itertools
import random
import sys
import threading
import time
import weakref

import morvanta

REFUSED = "container changed by Python code while one of its operations was running"
REMOVED_UNDER_WALK = "container read by another thread while one of its entries was being removed"
HANDOFF_TIMEOUT = 60
MAX_DEPTH = 2
STEPS = 80
KEY_RANGE = 32
# How often a comparison reads again, tries a change, raises, hands over, lies.
P_READ, P_CHANGE, P_RAISE, P_SWITCH, P_LIE = 0.2, 0.04, 0.02, 0.12, 0.3
# How often a comparison or hash changes the source of a construction.
P_SOURCE = 0.1


class Boom(Exception):
    """Raised by a key's comparison or hash on purpose."""


FUZZ = None


class Key:
    # How a key of a chaotic episode answers `<`: truly; at random now and
    # then; or truly at the top but the other way round inside a nested
    # operation (`x < x` included), so that a nested search, whose other
    # comparisons are asked of the stored keys, takes the outer walk's path
    # and answers differently where it ends.
    MOODS = ("honest", "fickle", "two-faced")
    serials = itertools.count()

    def __init__(self, v, mood="honest"):
        self.v = v
        self.mood = mood
        # Hashes that do not depend on addresses keep the order of Python
        # sets and dicts of keys, and so the whole run, the same each time.
        self.serial = next(Key.serials)

    def __lt__(self, other):
        return FUZZ.compare(self, other)

    def __hash__(self):
        FUZZ.on_hash()
        return self.serial

    def __repr__(self):
        return f"Key({self.v})@{id(self):x}"


class DoomedKey(Key):
    """A key that only the container holds; its finaliser reads the container."""

    def __del__(self):
        FUZZ.finaliser_reads()


class Value:
    pass


class DoomedValue(Value):
    def __del__(self):
        FUZZ.finaliser_reads()


class Baton:
    """Two threads of which exactly one runs at any time.

    The main thread hands control to the helper from inside a comparison
    (switch); the helper then starts an operation, or resumes the one it was
    paused in. The helper hands control back from inside its own comparisons
    only while the main thread is paused in one (so the main thread's
    operation can finish under the helper's), and when its operation ends.
    After each operation the main thread lets a paused helper run to its end.
    """

    def __init__(self, fuzz):
        self.fuzz = fuzz
        self.main = threading.current_thread()
        self.main_go = threading.Event()
        self.helper_go = threading.Event()
        self.helper_busy = False
        self.main_in_switch = False
        self.task = None
        self.thread = threading.Thread(target=self._helper_loop, daemon=True)
        self.thread.start()

    def _hand(self, go, wait, timeout=HANDOFF_TIMEOUT):
        wait.clear()
        go.set()
        if not wait.wait(timeout):
            raise AssertionError("control was not handed back")

    def switch(self):
        if threading.current_thread() is self.main:
            if not self.helper_busy:
                self.task = self.fuzz.helper_task()
                self.helper_busy = True
            self.main_in_switch = True
            try:
                self._hand(self.helper_go, self.main_go)
            finally:
                self.main_in_switch = False
        elif self.main_in_switch:
            self._hand(self.main_go, self.helper_go, timeout=None)

    def finish_helper(self):
        while self.helper_busy:
            self._hand(self.helper_go, self.main_go)

    def _helper_loop(self):
        while True:
            self.helper_go.wait()
            self.helper_go.clear()
            task, self.task = self.task, None
            try:
                task()
            except BaseException as e:  # noqa: BLE001 - reported to the main thread
                self.fuzz.fail(f"helper task failed: {e!r}")
            del task
            self.helper_busy = False
            self.helper_go.clear()
            self.main_go.set()


class Fuzzer:
    def __init__(self, family):
        self.family = family
        self.is_map = family == "Map"
        self.cls = getattr(morvanta, family)
        self.local = threading.local()
        self.baton = Baton(self)
        self.active = False
        self.guarded = False
        self.in_op = False
        self.failures = []
        self.source = None

    # ------------------------------------------------------------ episodes

    def episode(self, seed):
        self.seed = seed
        self.rng = random.Random(seed)
        Key.serials = itertools.count()
        self.chaos = self.rng.random() < 0.6
        self.c = self.cls()
        self.pool, self.values = [], []
        self.doomed = []
        self.live = None
        # A tree of some depth to start from, filled without meddling.
        for _ in range(self.rng.randrange(24)):
            if self.is_map:
                self.c[self.new_key(tracked=self.rng.random() < 0.8)] = self.new_value()
            else:
                self.c.insert(self.new_key(tracked=self.rng.random() < 0.8))
        self.model = self.model_of(self.snapshot())
        for self.step_no in range(STEPS):
            self.step()
        self.step(force="clear")
        self.live = None
        self.c = None
        gc.collect()
        self.check_released()

    def fail(self, message):
        self.failures.append(message)

    def raise_failures(self, what):
        if self.failures:
            raise AssertionError(
                f"{self.family} episode {self.seed!r} step {self.step_no} ({what}): " + "; ".join(self.failures[:5])
            )

    # ------------------------------------------------------------ objects

    def new_key(self, tracked=True):
        v = self.rng.randrange(KEY_RANGE)
        if tracked:
            k = Key(v, self.mood())
            self.pool.append(k)
            return k
        k = DoomedKey(v, self.mood())
        self.doomed.append(weakref.ref(k))
        return k

    def key_for_insert(self):
        r = self.rng.random()
        if self.pool and r < 0.5:
            return self.rng.choice(self.pool)
        return self.new_key(tracked=r < 0.85)

    def probe(self):
        if self.pool and self.rng.random() < 0.7:
            return self.rng.choice(self.pool)
        return Key(self.rng.randrange(KEY_RANGE), self.mood())

    def mood(self):
        return self.rng.choice(Key.MOODS) if self.chaos else "honest"

    def new_value(self):
        if self.values and self.rng.random() < 0.5:
            return self.rng.choice(self.values)
        if self.rng.random() < 0.7:
            v = Value()
            self.values.append(v)
            return v
        v = DoomedValue()
        self.doomed.append(weakref.ref(v))
        return v

    def check_released(self):
        # At rest only the pools hold a tracked object: the pool's reference
        # and getrefcount's argument make two.
        gc.collect()
        for pool in (self.pool, self.values):
            for i in range(len(pool)):
                extra = sys.getrefcount(pool[i]) - 2
                if extra:
                    self.fail(f"{pool[i]!r} holds {extra} extra references after clear()")
        alive = sum(1 for ref in self.doomed if ref() is not None)
        if alive:
            self.fail(f"{alive} dropped keys or values still alive after clear()")
        self.raise_failures("references after clear")

    # ------------------------------------------------------------ Python code inside operations

    def compare(self, a, b):
        if not self.active:
            return a.v < b.v
        self.meddle_source()
        depth = getattr(self.local, "depth", 0)
        rng = self.rng
        if depth < MAX_DEPTH:
            self.local.depth = depth + 1
            try:
                r = rng.random()
                if r < P_READ:
                    self.nested_read(rng.choice((a, b, a, b, self.probe())))
                elif r < P_READ + P_CHANGE:
                    if self.guarded:
                        self.nested_change(propagate=rng.random() < 0.25)
                elif r < P_READ + P_CHANGE + P_RAISE:
                    raise Boom()
                elif r < P_READ + P_CHANGE + P_RAISE + P_SWITCH:
                    if self.guarded:
                        self.baton.switch()
            finally:
                self.local.depth = depth
        truth = a.v < b.v
        if a.mood == "fickle" and rng.random() < P_LIE:
            return rng.random() < 0.5
        if a.mood == "two-faced" and depth > 0:
            return not truth
        return truth

    def on_hash(self):
        depth = getattr(self.local, "depth", 0)
        if not self.active or depth >= MAX_DEPTH:
            return
        self.meddle_source()
        self.local.depth = depth + 1
        try:
            r = self.rng.random()
            if r < 0.1:
                self.nested_read(self.probe())
            elif r < 0.12:
                raise Boom()
        finally:
            self.local.depth = depth

    def meddle_source(self):
        """Clears, grows or replaces an entry of the source being converted."""
        source = self.source
        if source is None or self.rng.random() >= P_SOURCE:
            return
        # Reading the source here hashes its keys again: no meddling inside.
        self.source, self.source_meddled = None, True
        try:
            self.change_source(source)
        finally:
            self.source = source

    def change_source(self, source):
        how = self.rng.choice(("clear", "grow", "replace"))
        if how == "clear":
            source.clear()
        elif how == "grow" or not source:
            key = self.new_key()
            if self.is_map:
                source[key] = self.fed(key, self.new_value())
            else:
                source.add(key)
        elif self.is_map:
            key = self.rng.choice(list(source))
            source[key] = self.fed(key, self.new_value())
        else:
            source.discard(self.rng.choice(list(source)))
            source.add(self.new_key())

    def fed(self, key, value):
        """Notes that the source held value under key at some time."""
        self.source_pairs.add((id(key), id(value)))
        self.source_held.append((key, value))
        return value

    def finaliser_reads(self):
        try:
            if self.c is not None and self.active:
                self.nested_read(self.probe())
        except BaseException as e:  # noqa: BLE001 - a finaliser cannot raise
            self.fail(f"finaliser read failed: {e!r}")

    def nested_read(self, probe):
        c = self.c
        kind = self.rng.choice(self.read_kinds())
        try:
            answer = self.read(c, kind, probe)
        except (Boom, RuntimeError):
            pass
        else:
            self.note(kind, probe, answer)
        # Whenever Python code runs, the container is whole.
        n, seen = len(c), list(c)
        if n != len(seen):
            self.fail(f"nested read: len {n} but iteration yields {len(seen)}")

    def nested_change(self, propagate):
        try:
            self.change(self.c, self.rng.choice(self.change_kinds()), self.probe())
        except RuntimeError as e:
            if str(e) != REFUSED:
                self.fail(f"nested change refused with {e!r}")
            if propagate:
                raise
        except Boom:
            self.fail("nested change compared before it was refused")
        else:
            self.fail("nested change accepted")

    def helper_task(self):
        # Chosen by the main thread, run by the helper.
        c, rng = self.c, self.rng
        probe = self.probe()
        if rng.random() < 0.8:
            kind = rng.choice(self.read_kinds())

            def task():
                try:
                    answer = self.read(c, kind, probe)
                except (Boom, RuntimeError):
                    return
                self.note(kind, probe, answer, who="other thread")

            return task
        kind = rng.choice(self.change_kinds())

        def task():
            try:
                self.change(c, kind, probe)
            except RuntimeError as e:
                if str(e) != REFUSED:
                    self.fail(f"other thread's {kind} refused with {e!r}")
            else:
                self.fail(f"other thread's {kind} accepted during an operation")

        return task

    # ------------------------------------------------------------ reads and changes

    def read_kinds(self):
        """Every read method, the ones that search for a key three times as often."""
        lookups = ["contains", "find"] + (["in", "at", "getitem"] if self.is_map else [])
        whole = ["len", "size", "empty", "iter", "data"] + (["items"] if self.is_map else ["in"])
        return lookups * 3 + whole

    def change_kinds(self):
        kinds = ["insert", "erase", "clear"]
        if self.is_map:
            kinds += ["setitem", "delitem"]
        return kinds

    def read(self, c, kind, probe):
        """Runs one read; returns its answer in a form the model can give."""
        if kind == "contains":
            return bool(c.contains(probe))
        if kind == "find":
            return c.find(probe)
        if kind == "in":
            return probe in c
        if kind == "len":
            return len(c)
        if kind == "size":
            return c.size()
        if kind == "empty":
            return c.empty()
        if kind == "iter":
            return tuple(self.entry_ids(c))
        if kind == "data":
            try:
                d = c.data()
            except TypeError as e:
                # A hash that raised, as the binding layer reports it.
                if isinstance(e.__cause__, Boom):
                    raise Boom() from e
                raise
            if self.is_map:
                return frozenset((id(k), id(v)) for k, v in d.items())
            return frozenset(id(k) for k in d)
        if kind == "items":
            return tuple((id(k), id(v)) for k, v in c.items())
        method = c.at if kind == "at" else c.__getitem__
        try:
            return id(method(probe))
        except IndexError as e:
            return ("IndexError", str(e))

    def change(self, c, kind, key):
        if kind == "insert":
            if self.is_map:
                c.insert(key, self.new_value())
            else:
                c.insert(key)
        elif kind == "setitem":
            c[key] = self.new_value()
        elif kind == "erase":
            c.erase(key)
        elif kind == "delitem":
            del c[key]
        else:
            c.clear()

    def entry_ids(self, c):
        if self.is_map:
            return [(id(k), id(v)) for k, v in c]
        return [id(k) for k in c]

    def snapshot(self):
        """The entries in iteration order: (value, key id[, value id])."""
        if self.is_map:
            return [(k.v, id(k), id(v)) for k, v in self.c]
        return [(k.v, id(k)) for k in self.c]

    # ------------------------------------------------------------ the model of orderly episodes

    def expected(self, model, kind, probe):
        order = sorted(model)
        if kind in ("contains",) or (kind == "in" and self.is_map):
            return probe.v in model
        if kind == "in":
            return any(e == id(probe) for e in model.values())
        if kind == "find":
            return order.index(probe.v) if probe.v in model else -1
        if kind in ("len", "size"):
            return len(model)
        if kind == "empty":
            return not model
        if kind == "iter":
            return tuple(model[v] for v in order)
        if kind == "data":
            return frozenset(model.values())
        if kind == "items":
            return tuple(model[v] for v in order)
        if probe.v in model:
            return model[probe.v][1]
        return ("IndexError", "map::at:  key not found" if kind == "at" else "Key not found in map")

    def note(self, kind, probe, answer, who="nested read"):
        if self.in_op and not self.chaos:
            self.observed.append((who, kind, probe.v, id(probe), probe, answer))

    @staticmethod
    def model_of(snapshot):
        return {e[0]: (e[1] if len(e) == 2 else (e[1], e[2])) for e in snapshot}

    # ------------------------------------------------------------ one step

    def choose(self):
        ops = [("insert", 30), ("erase", 8), ("contains", 7), ("find", 6), ("in", 3), ("iter", 3),
               ("data", 3), ("len", 2), ("clear", 1), ("construct", 2), ("live", 4)]
        if self.is_map:
            ops += [("setitem", 15), ("delitem", 4), ("at", 5), ("getitem", 5), ("items", 3)]
        names, weights = zip(*ops)
        return self.rng.choices(names, weights)[0]

    def step(self, force=None):
        kind = force or self.choose()
        if kind == "construct":
            return self.step_construct()
        if kind == "live":
            return self.step_live()
        c = self.c
        before = self.snapshot()
        self.observed = []
        key = value = None
        if kind in ("insert", "setitem"):
            key = self.key_for_insert()
            if self.is_map:
                value = self.new_value()
        elif kind != "clear":
            key = self.probe()
        answer = raised = None
        self.active = self.guarded = self.in_op = True
        try:
            if kind == "insert":
                c.insert(key, value) if self.is_map else c.insert(key)
            elif kind == "setitem":
                c[key] = value
            elif kind == "erase":
                c.erase(key)
            elif kind == "delitem":
                del c[key]
            elif kind == "clear":
                c.clear()
            else:
                answer = self.read(c, kind, key)
        except (Boom, RuntimeError, IndexError) as e:
            raised = e
        finally:
            try:
                self.baton.finish_helper()
            finally:
                self.active = self.guarded = self.in_op = False
        after = self.snapshot()
        what = f"{kind} {key!r}"
        if kind in ("insert", "setitem"):
            what += " (present)" if any(e[1] == id(key) for e in before) else " (new)"
        if raised is not None:
            what += f" raised {raised!r}"
        try:
            self.check_step(kind, key, value, before, after, answer, raised)
        finally:
            raised = None  # its traceback holds this frame
            self.raise_failures(what)
        if kind == "clear" and raised is None:
            self.check_released()

    def check_step(self, kind, key, value, before, after, answer, raised):
        c = self.c
        if len(c) != len(after):
            self.fail(f"len {len(c)} but iteration yields {len(after)}")
        if self.is_map and len(c.items()) != len(after):
            self.fail(f"len {len(c)} but items() holds {len(c.items())}")
        if isinstance(raised, IndexError) and kind != "delitem":
            self.fail(f"unexpected {raised!r}")
        if isinstance(raised, RuntimeError) and str(raised) not in (REFUSED, REMOVED_UNDER_WALK):
            self.fail(f"unexpected {raised!r}")
        changing = kind in ("insert", "setitem", "erase", "delitem", "clear")
        if raised is not None or not changing:
            if after != before:
                self.fail("entries changed by a read or a failed operation")
        else:
            self.check_delta(kind, key, value, before, after)
        added = collections.Counter(e[1] for e in after) - collections.Counter(e[1] for e in before)
        removed = collections.Counter(e[1] for e in before) - collections.Counter(e[1] for e in after)
        if (added or removed) and self.live is not None:
            self.live_changed = True
        if not self.chaos:
            self.check_model(kind, key, value, before, after, answer, raised)

    def check_delta(self, kind, key, value, before, after):
        keys_before = collections.Counter(e[1] for e in before)
        keys_after = collections.Counter(e[1] for e in after)
        added, removed = keys_after - keys_before, keys_before - keys_after
        if kind == "clear":
            if after:
                self.fail("entries left after clear()")
            return
        if kind in ("erase", "delitem"):
            allowed = {1} if kind == "delitem" else {0, 1}
            if added or sum(removed.values()) not in allowed:
                self.fail(f"{kind} took {sum(removed.values())} entries and added {dict(added)}")
        else:
            if removed or sum(added.values()) > 1 or (added and id(key) not in added):
                self.fail(f"insertion changed other entries: +{dict(added)} -{dict(removed)}")
            if self.is_map:
                pairs_before = collections.Counter(e[1:] for e in before)
                pairs_after = collections.Counter(e[1:] for e in after)
                new, old = pairs_after - pairs_before, pairs_before - pairs_after
                if sum(new.values()) > 1 or any(vid != id(value) for _, vid in new):
                    self.fail("insertion stored other values")
                elif {kid for kid, _ in old} - {kid for kid, _ in new}:
                    self.fail("insertion changed the value of another key")
        # The keys neither added nor removed keep their order.
        touched = set(added) | set(removed)
        if [e[1] for e in before if e[1] not in touched] != [e[1] for e in after if e[1] not in touched]:
            self.fail("entries moved")

    def check_model(self, kind, key, value, before, after, answer, raised):
        values = [e[0] for e in after]
        if values != sorted(set(values)):
            self.fail(f"orderly episode out of order: {values}")
            return
        pre = self.model_of(before)
        if pre != self.model:
            self.fail("container differs from the model")
            return
        post = dict(pre)
        if raised is None:
            if kind in ("insert", "setitem"):
                if self.is_map:
                    kid = pre[key.v][0] if key.v in pre else id(key)
                    post[key.v] = (kid, id(value))
                elif key.v not in pre:
                    post[key.v] = id(key)
            elif kind in ("erase", "delitem"):
                post.pop(key.v, None)
            elif kind == "clear":
                post = {}
        if self.model_of(after) != post:
            self.fail(f"container {self.model_of(after)} but model {post}")
        if kind == "delitem" and (raised is None or isinstance(raised, IndexError)) and (
            isinstance(raised, IndexError) != (key.v not in pre)
        ):
            self.fail(f"del on {'absent' if key.v not in pre else 'present'} key: {raised!r}")
        if answer is not None and answer != self.expected(pre, kind, key):
            self.fail(f"{kind} answered {answer!r}, expected {self.expected(pre, kind, key)!r}")
        for who, read, v, pid, probe, got in self.observed:
            if got not in (self.expected(pre, read, probe), self.expected(post, read, probe)):
                self.fail(f"{who} {read} Key({v}) answered {got!r}, neither before ({self.expected(pre, read, probe)!r}) nor after ({self.expected(post, read, probe)!r})")
        self.observed = []
        self.model = post

    def step_construct(self):
        """Builds another container from some tracked keys, with the same meddling."""
        try:
            self.construct()
        finally:
            self.source_held = []

    def construct(self):
        sample = self.rng.sample(self.pool, min(len(self.pool), self.rng.randrange(8)))
        self.source_pairs, self.source_held, self.source_meddled = set(), [], False
        if self.is_map:
            source = {k: self.fed(k, self.new_value()) for k in sample}
            if self.rng.random() < 0.3:
                # Read in its own order, which moves away from the storage's.
                source = collections.OrderedDict(source)
                for k in self.rng.sample(sample, len(sample) // 2):
                    source.move_to_end(k, last=self.rng.random() < 0.5)
        else:
            source = set(sample)
        given = set(map(id, sample)) | {id(k) for k, _ in self.source_held}
        firsts = {}
        for k in source:
            firsts.setdefault(k.v, k)
        self.active, self.in_op, self.source = True, False, source
        try:
            built = self.cls(source)
        except (Boom, RuntimeError, KeyError) as e:
            # An OrderedDict is read as dict() reads it: a key that went
            # from it under the reading is its own KeyError.
            if isinstance(e, KeyError) and not (self.source_meddled and type(source) is not dict):
                raise
            return
        finally:
            self.active, self.source = False, None
        given |= {id(k) for k, _ in self.source_held} | {id(k) for k in self.pool}
        seen = [k for k, _ in built] if self.is_map else list(built)
        if len(built) != len(seen):
            self.fail(f"constructed: len {len(built)} but iteration yields {len(seen)}")
        # A set changed under its iteration may yield a key again; a fickle
        # key may then be stored twice.
        if any(id(k) not in given for k in seen) or (
            not self.source_meddled and len(set(map(id, seen))) != len(seen)
        ):
            self.fail("constructed container holds keys twice or keys it was not given")
        if self.is_map and any((id(k), id(v)) not in self.source_pairs for k, v in built):
            self.fail("constructed map pairs keys with values the source never held for them")
        if not self.chaos and not self.source_meddled:
            if [id(k) for k in seen] != [id(firsts[v]) for v in sorted(firsts)]:
                self.fail("orderly construction kept other keys")
        built.clear()
        self.raise_failures("construct")

    def step_live(self):
        """Takes an iterator, or advances the one taken: it goes on exactly
        while the container is unchanged, and refuses once it changed."""
        if self.live is None or self.rng.random() < 0.2:
            self.live = iter(self.c)
            self.live_expect = [e[1] for e in self.snapshot()]
            self.live_pos, self.live_changed, self.live_done = 0, False, False
            return
        try:
            got = next(self.live)
        except StopIteration:
            if not self.live_done and (self.live_changed or self.live_pos != len(self.live_expect)):
                self.fail("iterator stopped early")
            self.live_done = True
        except RuntimeError:
            if self.live_done or not self.live_changed:
                self.fail("iterator refused with no change")
        else:
            k = got[0] if self.is_map else got
            if self.live_done or self.live_changed:
                self.fail("iterator went on after a change")
            elif self.live_pos >= len(self.live_expect) or id(k) != self.live_expect[self.live_pos]:
                self.fail("iterator yielded another entry")
            self.live_pos += 1
        self.raise_failures("iterator")


def main(family, seconds, seed=None):
    global FUZZ
    # Collections run only where the checks ask for them: one started by an
    # allocation would run finalisers at a point the seed does not fix, on
    # either thread.
    gc.disable()
    FUZZ = Fuzzer(family)
    deadline = time.monotonic() + seconds
    episodes = steps = 0
    base = seed if seed is not None else f"{family}-reentry"
    while episodes == 0 or time.monotonic() < deadline:
        FUZZ.episode(base if seed is not None and episodes == 0 else f"{base}-{episodes}")
        episodes += 1
        steps += STEPS + 1
    print("ok", episodes, steps)


if __name__ == "__main__":
    main(sys.argv[1], float(sys.argv[2]), sys.argv[3] if len(sys.argv) > 3 else None)
