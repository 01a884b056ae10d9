// The share-card module: data, art, templates, drawing, saving.
export * from './share-data';
export * from './share-art';
export * from './share-templates';
export * from './share-card';
export * from './share-save';
