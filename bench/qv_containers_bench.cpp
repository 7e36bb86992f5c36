// Costs of the engine's string, array and map on the sizes the engine sees: header maps and
// script variable tables of tens to a few thousand entries, texts built by small appends.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <vector>

#include "foundation/qv_array.h"
#include "foundation/qv_map.h"
#include "foundation/qv_string.h"

namespace {

// Times filling, searching and walking a string map, and growing a string and an array one element
// at a time. Keys builds n distinct names, "header-name-0" up to n-1, before timing starts, so
// formatting them stays out of the map figures. Each map benchmark uses a key as its own value.
// The fill and append benchmarks start from an empty container in every iteration, so growth and
// destruction are part of their time.
std::vector<QV::QvString> Keys(int n) {
    std::vector<QV::QvString> keys;
    for (int i = 0; i < n; ++i) {
        QV::QvString key;
        key.Format("header-name-%d", i);
        keys.push_back(key);
    }
    return keys;
}

void BM_StringMapSetAt(benchmark::State& state) {
    std::vector<QV::QvString> const keys = Keys(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        QV::QvStringMap map;
        for (QV::QvString const& key : keys) {
            map.SetAt(key, key);
        }
        benchmark::DoNotOptimize(map.Size());
    }
    // Makes the rate per insertion: with Arg(256), each iteration counts as 256 items.
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_StringMapSetAt)->Arg(16)->Arg(256)->Arg(4096);

void BM_StringMapLookup(benchmark::State& state) {
    std::vector<QV::QvString> const keys = Keys(static_cast<int>(state.range(0)));
    QV::QvStringMap map;
    for (QV::QvString const& key : keys) {
        map.SetAt(key, key);
    }
    size_t i = 0;
    for (auto _ : state) {
        // One hit per iteration, since every key was inserted above; the reported time is
        // therefore that of a single lookup.
        benchmark::DoNotOptimize(map.Find(keys[i]));
        // Wraps to the first key after the last; the modulo needs at least one key, so the Arg
        // must stay above 0.
        i = (i + 1) % keys.size();
    }
}
BENCHMARK(BM_StringMapLookup)->Arg(16)->Arg(256)->Arg(4096);

void BM_StringMapWalk(benchmark::State& state) {
    std::vector<QV::QvString> const keys = Keys(static_cast<int>(state.range(0)));
    QV::QvStringMap map;
    for (QV::QvString const& key : keys) {
        map.SetAt(key, key);
    }
    for (auto _ : state) {
        // A walk uses up its position, so each iteration takes a new one.
        QV::QvMapPosition position = map.GetStartPosition();
        QV::QvString key;
        QV::QvString value;
        while (map.GetNext(position, key, value)) {
            benchmark::DoNotOptimize(value);
        }
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_StringMapWalk)->Arg(16)->Arg(4096);

void BM_StringAppendChars(benchmark::State& state) {
    for (auto _ : state) {
        QV::QvString s;
        for (int i = 0; i < state.range(0); ++i) {
            // Cycles through a to z: i = 27 gives 'b'.
            s += static_cast<char>('a' + i % 26);
        }
        benchmark::DoNotOptimize(s.GetLength());
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_StringAppendChars)->Arg(64)->Arg(65536);

void BM_ArrayAppend(benchmark::State& state) {
    for (auto _ : state) {
        QV::QvArray<QV::QvString> a;
        // Built inside the timed loop, but once per iteration, so its cost is spread over 16 or
        // 1000 appends.
        QV::QvString const item("value");
        for (int i = 0; i < state.range(0); ++i) {
            a.Append(item);
        }
        benchmark::DoNotOptimize(a.Size());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ArrayAppend)->Arg(16)->Arg(1000);

}  // namespace
