#pragma once
// How the display draws scaled raster images; stored as the Integer "RasterDrawMethod".
enum TRasterDrawMetods : int { rdmNormal, rdmAntiAliasing, rdmPreservBlack };
