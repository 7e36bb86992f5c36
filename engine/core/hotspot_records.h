#ifndef TAMSEL_HOTSPOT_RECORDS_H
#define TAMSEL_HOTSPOT_RECORDS_H
/*
 * The public records of the hotspot search (QvFindClosestHotspotLocations,
 * QvFindClosestHotspotLocationsQK, QvGetHotspotClusters): fixed-size, caller-owned, filled by
 * the engine. Texts are NUL-terminated within their fields; a text that does not fit its field
 * is left empty. Plain C so that the exported header can include it.
 */

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Pricing filter of a search: 0 none; 1 and 3 free hotspots, 2 premium ones; other values
 * none. */
typedef enum QvLocationQuality {
    QvLocationQualityAny = 0,
    QvLocationQualityFree = 1,
    QvLocationQualityPremium = 2,
    QvLocationQualityFreeAlso = 3,
    /* Gives the type the range of an int: callers may pass any value. */
    QvLocationQualityRangeMax = 0x7FFFFFFF
} QvLocationQuality;

typedef struct HotspotLocation {
    uint32_t ID;
    uint32_t Category;
    char DisplayName[256];
    int32_t PriceType; /* 0 free, 1 basic, 2 premium */
    char SSID[33];
    char Address[256];
    char City[128];
    char State[64];
    char Zip[32];
    char Country[32];
    char Phone[16];
    double Latitude;
    double Longitude;
    double Distance;
    char Source[16];
} HotspotLocation;

typedef struct HotspotCluster {
    uint32_t ID;
    char LocationCount[10];
    double Radius;
    double Latitude;
    double Longitude;
    char DistanceFromClient[10];
} HotspotCluster;

#ifdef __cplusplus
}
#endif

#endif /* TAMSEL_HOTSPOT_RECORDS_H */
