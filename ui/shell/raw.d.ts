// Text files compiled in by the build (`import text from './file.txt?raw'`).
declare module '*?raw' {
  const text: string;
  export default text;
}
