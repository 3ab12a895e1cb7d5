// Fixture of the layer check: a header of the ground layer.
#pragma once
