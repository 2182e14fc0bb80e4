"""Reads the binary PPM files the Python tests compare pictures with:
imgconv's decodes and the variant fixtures' references."""


def read_ppm(path):
    """(width, height, red-green-blue bytes) of a binary PPM of maxval 255."""
    with open(path, "rb") as stream:
        data = stream.read()
    fields = []
    position = 0
    while len(fields) < 4:
        while data[position : position + 1].isspace():
            position += 1
        if data[position : position + 1] == b"#":
            position = data.index(b"\n", position)
            continue
        end = position
        while not data[end : end + 1].isspace():
            end += 1
        fields.append(data[position:end])
        position = end
    assert fields[0] == b"P6" and fields[3] == b"255", path
    width, height = int(fields[1]), int(fields[2])
    pixels = data[position + 1 :]
    assert len(pixels) == 3 * width * height, path
    return width, height, pixels
