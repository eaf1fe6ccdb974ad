"""Country codes of positions by shapely, the independent peer of the receiver's look-up.

Reads the GeoJSON file and a file of "latitude longitude" lines; writes one code per line
("-" for none). Each ring is a polygon of its own, and the first feature in file order whose
ring contains the position wins, as the receiver decides.
"""
import json
import sys
import warnings

from shapely.geometry import Point, Polygon
from shapely.strtree import STRtree


def main(geojson, positions, out):
    warnings.simplefilter("ignore")  # STRtree's notice of its 2.0 interface
    with open(geojson) as f:
        features = json.load(f)["features"]
    rings, order = [], {}
    for index, feature in enumerate(features):
        geometry = feature["geometry"]
        if geometry["type"] == "Polygon":
            parts = geometry["coordinates"]
        elif geometry["type"] == "MultiPolygon":
            parts = [ring for polygon in geometry["coordinates"] for ring in polygon]
        else:
            continue
        for ring in parts:
            if len(ring) >= 3:
                polygon = Polygon([(p[0], p[1]) for p in ring])
                order[id(polygon)] = (index, feature["properties"]["A3"])
                rings.append(polygon)
    tree = STRtree(rings)
    with open(positions) as f, open(out, "w") as o:
        for line in f:
            lat, lon = map(float, line.split())
            point = Point(lon, lat)
            found = [order[id(r)] for r in tree.query(point) if r.contains(point)]
            o.write((min(found)[1] if found else "-") + "\n")


if __name__ == "__main__":
    main(*sys.argv[1:4])
