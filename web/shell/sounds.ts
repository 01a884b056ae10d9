// The front-end's one sound asset: the entry chime, embedded with the other
// assets and served to the main page at this path.
export const chimeSound = '/sounds/chime.wav';
